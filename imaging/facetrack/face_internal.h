// Small helpers shared by the face tracker's modules: pixel access on image headers, the x1024
// fixed-point products, detection centres and clamps. Internal to the engine.
#pragma once

#include "af_memory.h"
#include "face_records.h"
#include "quavix_types.h"

namespace facetrack {

inline MByte* row8(const afImage* img, MLong y) { return img->pixels + y * img->lineBytes; }
inline MByte& pix8(const afImage* img, MLong x, MLong y) { return row8(img, y)[x]; }
inline MLong* row32(const afImage* img, MLong y)
{
    return reinterpret_cast<MLong*>(img->pixels + y * img->lineBytes);
}
// Elements per row of a 32-bit image (its sum-image "width" in element offsets).
inline MLong stride32(const afImage* img) { return img->lineBytes / 4; }

// a x b wrapped to 32 bits, as the phone's multiply gives it.
inline MLong mulWrap(MLong a, MLong b)
{
    return static_cast<MLong>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// (v x s + 512) >> 10, the rounded x1024 product, computed in 32 bits as on the phone.
inline MLong q10(MLong v, MLong s)
{
    return static_cast<MLong>(static_cast<uint32_t>(v) * static_cast<uint32_t>(s) + 512u) >> 10;
}

// Centre of a detection, and whether a point lies in an inclusive rectangle.
inline MLong centreX(const FaceCandidate& c) { return c.x + (c.width >> 1); }
inline MLong centreY(const FaceCandidate& c) { return c.y + (c.height >> 1); }
inline bool inside(const FaceRect& r, MLong x, MLong y)
{
    return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

inline MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline MLong maxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong minL(MLong a, MLong b) { return a < b ? a : b; }

} // namespace facetrack
