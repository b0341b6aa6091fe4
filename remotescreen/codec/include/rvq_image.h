// Image records of the remote-screen core and its codec: one allocation holding a header and
// the pixels, in RGB (0), planar YCbCr 4:2:0 (1) or RGB565 (2), with 7-bit samples.
#pragma once

#include "zjx/base/export.h"

#include <cstdint>

extern "C" {

struct RvqImage {
    int32_t format;
    int32_t width;
    int32_t height;
    uint8_t* pixels;
    int32_t size;
    void* allocation;
};

enum : int32_t { RVQ_IMAGE_RGB = 0, RVQ_IMAGE_YCBCR420 = 1, RVQ_IMAGE_RGB565 = 2 };

ZJX_EXPORT void RVQ_Image_Initialize(void);
ZJX_EXPORT void RVQ_Image_Terminate(void);
ZJX_EXPORT RvqImage* RVQ_Image_Create(int32_t width, int32_t height, int32_t format);
ZJX_EXPORT void RVQ_Image_Destroy(RvqImage* image);
ZJX_EXPORT int32_t RVQ_Image_GetWidth(const RvqImage* image);
ZJX_EXPORT int32_t RVQ_Image_GetHeight(const RvqImage* image);
ZJX_EXPORT uint8_t* RVQ_Image_GetPix(const RvqImage* image);
ZJX_EXPORT uint8_t* RVQ_Image_GetY(const RvqImage* image);
ZJX_EXPORT uint8_t* RVQ_Image_GetCb(const RvqImage* image);
ZJX_EXPORT uint8_t* RVQ_Image_GetCr(const RvqImage* image);
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Image_Copy(RvqImage* destination, const RvqImage* source);
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Image_Convert(RvqImage* destination, const RvqImage* source);

} // extern "C"
