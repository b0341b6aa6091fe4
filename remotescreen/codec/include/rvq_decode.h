// The screen decoder of the PC side: rebuilds the phone's screen from the full, difference and
// refinement frames of the wavelet mode and from the frames of the lossless mode, keeping the
// same reference of the PC's screen that the encoder keeps.
#pragma once

#include "rvq_image.h"

#include "zjx/base/export.h"

#include <cstdint>

extern "C" {

// 1 when the decoder's state for a width x height screen was made; 0 when it was already
// initialised, the size is not one the encoder takes (width a multiple of 16, height of 4) or
// an allocation failed.
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Decode_Initialize(int32_t width, int32_t height);
ZJX_EXPORT void RVQ_Decode_Terminate(void);
// The quality level (0..4) the stream is coded with: the frames do not carry it, and the
// dequantisers of the detail bands follow it. Other levels are ignored. Level 2 until set;
// kept across Terminate and Initialize, so it may be set before the decoder is made.
ZJX_EXPORT void RVQ_Decode_SetQuality(int32_t level);
// The resolution mode of the stream (1 lossless). Kept for the caller's sake: a full frame
// tells the two modes apart by its segments.
ZJX_EXPORT void RVQ_Decode_SetResolutionMode(int32_t mode);
// kind: 0 full frame (either mode), 1 difference frame, 2 refinement frame. data/length: the
// frame as the encoder wrote it. Writes the screen as the PC now sees it into image (format 1,
// the decoder's width x height). Returns 0, or -1 when the bytes are not a valid frame of that
// kind, when a difference or refinement frame comes before any full frame of the wavelet mode,
// or when image does not match; on -1 the image and the decoder's state are left as they were.
ZJX_EXPORT int32_t RVQ_Decode_Frame(
    int32_t kind, const uint8_t* data, int32_t length, RvqImage* image);

} // extern "C"

// The part of the decoder's state that mirrors the encoder's reference, for tests: the
// second-level luma low band followed by its three bands (N/4 bytes, laid out as the encoder
// keeps them at the start of its luma plane) and the two chroma low bands (N/16 bytes each).
struct RvqDecodeReference {
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
    int32_t luma_size;
    int32_t chroma_size;
    bool refined; // a refinement frame came after the last full frame
};
// False while the decoder has no reference (not initialised, or no full frame yet).
bool rvq_decode_reference(RvqDecodeReference* out);
