// 32-frame block buffering of the effect manager. Incomplete blocks wait in the input
// carry; each completed block is processed into the output carry and handed out on the
// following calls, so every output frame is the processed input frame 32 frames earlier.
#include "vexa_block_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kBlockFrames = 32;
constexpr int32_t kChunkFrames = 1024;

int32_t _nInChannels = 0;
int32_t _nOutChannels = 0;
int32_t _nInBytesPerSample = 0;
int32_t _nOutBytesPerSample = 0;
uint8_t inputCarry[512];  // 32 frames of up to 8 channels
uint8_t outputCarry[128]; // 32 frames of up to 2 channels
uint8_t* inputWrite = inputCarry;
uint8_t* outputRead = outputCarry;
int32_t carryFrames = 0;

// Fewer than 32 frames available: they wait in the input carry, and as many frames of the
// last processed block leave the output carry.
void carry_frames(const uint8_t*& source, uint8_t*& output, int32_t frames)
{
    const size_t inBytes = static_cast<size_t>(frames) * _nInBytesPerSample;
    const size_t outBytes = static_cast<size_t>(frames) * _nOutBytesPerSample;
    memcpy(inputWrite, source, inBytes);
    memcpy(output, outputRead, outBytes);
    inputWrite += inBytes;
    outputRead += outBytes;
    source += inBytes;
    output += outBytes;
    carryFrames += frames;
}

} // namespace

extern "C" {

int32_t vexa_32multPCM_buf_init(int32_t inChannels, int32_t outChannels)
{
    memset(inputCarry, 0, sizeof inputCarry);
    memset(outputCarry, 0, sizeof outputCarry);
    inputWrite = inputCarry;
    outputRead = outputCarry;
    carryFrames = 0;
    if (inChannels < 1 || inChannels > 2 || outChannels < 1 || outChannels > 2) {
        _nInChannels = _nOutChannels = _nInBytesPerSample = _nOutBytesPerSample = 0;
        return 0;
    }
    _nInChannels = inChannels;
    _nOutChannels = outChannels;
    _nInBytesPerSample = 2 * inChannels;
    _nOutBytesPerSample = 2 * outChannels;
    return 1;
}

int32_t vexa_32multPCM_process_wrapper(int16_t* source, int16_t* destination, int32_t frames,
    VexaBlockParamsFn paramsFn, VexaBlockProcessFn processFn, VexaSetConfig* config,
    int16_t* scratch)
{
    uint8_t* chunk = reinterpret_cast<uint8_t*>(source);
    for (int32_t left = frames; left > 0;) {
        const int32_t n = left < kChunkFrames ? left : kChunkFrames;
        // A refused block keeps its audio as it was.
        paramsFn(config, config->effectMode, n);
        processFn(reinterpret_cast<int16_t*>(chunk), scratch);
        chunk += static_cast<size_t>(n) * _nInBytesPerSample;
        left -= n;
    }
    memmove(destination, source, static_cast<size_t>(frames) * _nOutBytesPerSample);
    return 0;
}

int32_t vexa_32multPCM_process_buffer(int16_t* source, int16_t* destination, int32_t frames,
    VexaBlockParamsFn paramsFn, VexaBlockProcessFn processFn, VexaSetConfig* config,
    int16_t* scratch)
{
    if (_nOutBytesPerSample == 0 || frames <= 0 || source == nullptr || destination == nullptr)
        return -1;
    const size_t totalBytes = static_cast<size_t>(frames) * _nOutBytesPerSample;
    uint8_t* const outputStart = static_cast<uint8_t*>(calloc(1, totalBytes));
    if (outputStart == nullptr)
        return -1;

    const size_t inFrame = _nInBytesPerSample;
    const size_t outFrame = _nOutBytesPerSample;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(source);
    uint8_t* out = outputStart;
    int32_t n = frames;

    if (carryFrames > 0 && carryFrames + n >= kBlockFrames) {
        // Complete the waiting block with the first k frames of this call.
        const int32_t k = kBlockFrames - carryFrames;
        memcpy(inputWrite, in, k * inFrame);
        memcpy(out, outputRead, k * outFrame);
        vexa_32multPCM_process_wrapper(reinterpret_cast<int16_t*>(inputCarry),
            reinterpret_cast<int16_t*>(outputCarry), kBlockFrames, paramsFn, processFn, config,
            scratch);
        carryFrames = 0;
        outputRead = outputCarry;
        inputWrite = inputCarry;
        n -= k;
        in += k * inFrame;
        out += k * outFrame;
    }
    if (n >= kBlockFrames) {
        // The delayed tail of the previous block comes first.
        memcpy(out, outputCarry, kBlockFrames * outFrame);
        out += kBlockFrames * outFrame;
        n -= kBlockFrames;
        const int32_t r = n % kBlockFrames;
        const int32_t m = n - r;
        uint8_t* work = const_cast<uint8_t*>(in);
        if (m > 0) {
            vexa_32multPCM_process_wrapper(reinterpret_cast<int16_t*>(work),
                reinterpret_cast<int16_t*>(out), m, paramsFn, processFn, config, scratch);
            work += m * inFrame;
            out += m * outFrame;
        }
        vexa_32multPCM_process_wrapper(reinterpret_cast<int16_t*>(work),
            reinterpret_cast<int16_t*>(outputCarry), kBlockFrames, paramsFn, processFn, config,
            scratch);
        work += kBlockFrames * inFrame;
        memcpy(inputCarry, work, r * inFrame);
        inputWrite = inputCarry + r * inFrame;
        memcpy(out, outputCarry, r * outFrame);
        outputRead = outputCarry + r * outFrame;
        carryFrames = r;
    } else if (n > 0) {
        // Also reached after completing a carried block with fewer than 32 frames left, so
        // that those frames wait for the next call instead of being dropped.
        carry_frames(in, out, n);
    }
    memcpy(destination, outputStart, totalBytes);
    free(outputStart);
    return 0;
}

} // extern "C"
