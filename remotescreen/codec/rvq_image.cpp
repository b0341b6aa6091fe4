// Image records, plane access, copying and RGB/YCbCr conversion with 7-bit samples.
#include "rvq_image.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t* g_tbl_ycbcr = nullptr;

int32_t image_size(int32_t width, int32_t height, int32_t format)
{
    switch (format) {
    case RVQ_IMAGE_RGB:
        return width * height * 3;
    case RVQ_IMAGE_YCBCR420:
        return width * height * 3 / 2;
    case RVQ_IMAGE_RGB565:
        return width * height * 2;
    default:
        return 0;
    }
}

int luma_of(int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; }

int cb_of(int r, int g, int b) { return (-1687 * r - 3313 * g + 5000 * b) / 10000 + 63; }

int cr_of(int r, int g, int b) { return (5000 * r - 4187 * g - 813 * b) / 10000 + 63; }

uint8_t clamp7(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 127 ? 127 : value));
}

} // namespace

extern "C" {

void RVQ_Image_Initialize(void)
{
    if (g_tbl_ycbcr != nullptr) {
        return;
    }
    g_tbl_ycbcr = static_cast<uint32_t*>(malloc(65536 * sizeof(uint32_t)));
    if (g_tbl_ycbcr == nullptr) {
        return;
    }
    for (uint32_t v = 0; v < 65536; v++) {
        int r = static_cast<int>(v >> 11) * 4;
        int g = static_cast<int>((v >> 5) & 63) * 2;
        int b = static_cast<int>(v & 31) * 4;
        g_tbl_ycbcr[v] = static_cast<uint32_t>(luma_of(r, g, b)) << 20
            | static_cast<uint32_t>(cb_of(r, g, b)) << 10 | static_cast<uint32_t>(cr_of(r, g, b));
    }
}

void RVQ_Image_Terminate(void)
{
    free(g_tbl_ycbcr);
    g_tbl_ycbcr = nullptr;
}

RvqImage* RVQ_Image_Create(int32_t width, int32_t height, int32_t format)
{
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    int32_t size = image_size(width, height, format);
    auto* image = static_cast<RvqImage*>(malloc(sizeof(RvqImage) + static_cast<size_t>(size)));
    if (image == nullptr) {
        return nullptr;
    }
    image->format = format;
    image->width = width;
    image->height = height;
    image->pixels = reinterpret_cast<uint8_t*>(image + 1);
    image->size = size;
    image->allocation = image;
    memset(image->pixels, 0, static_cast<size_t>(size));
    if (format == RVQ_IMAGE_YCBCR420) {
        memset(image->pixels + width * height, 63, static_cast<size_t>(width * height / 2));
    }
    return image;
}

void RVQ_Image_Destroy(RvqImage* image)
{
    if (image != nullptr) {
        free(image->allocation);
    }
}

int32_t RVQ_Image_GetWidth(const RvqImage* image) { return image->width; }

int32_t RVQ_Image_GetHeight(const RvqImage* image) { return image->height; }

uint8_t* RVQ_Image_GetPix(const RvqImage* image)
{
    return image != nullptr ? image->pixels : nullptr;
}

uint8_t* RVQ_Image_GetY(const RvqImage* image)
{
    return image != nullptr && image->format == RVQ_IMAGE_YCBCR420 ? image->pixels : nullptr;
}

uint8_t* RVQ_Image_GetCb(const RvqImage* image)
{
    return image != nullptr && image->format == RVQ_IMAGE_YCBCR420
        ? image->pixels + image->width * image->height
        : nullptr;
}

uint8_t* RVQ_Image_GetCr(const RvqImage* image)
{
    return image != nullptr && image->format == RVQ_IMAGE_YCBCR420
        ? image->pixels + image->width * image->height * 5 / 4
        : nullptr;
}

int32_t RVQ_Image_Copy(RvqImage* destination, const RvqImage* source)
{
    if (destination->format != source->format || destination->width != source->width
        || destination->height != source->height) {
        return -1;
    }
    memcpy(destination->pixels, source->pixels, static_cast<size_t>(source->size));
    return 0;
}

int32_t RVQ_Image_Convert(RvqImage* destination, const RvqImage* source)
{
    if (destination->width != source->width || destination->height != source->height) {
        return -1;
    }
    const int32_t w = source->width;
    const int32_t h = source->height;
    const uint8_t* in = source->pixels;
    uint8_t* out = destination->pixels;
    if (destination->format == RVQ_IMAGE_YCBCR420
        && (source->format == RVQ_IMAGE_RGB || source->format == RVQ_IMAGE_RGB565)) {
        if (source->format == RVQ_IMAGE_RGB565 && g_tbl_ycbcr == nullptr) {
            return 0;
        }
        uint8_t* cb = RVQ_Image_GetCb(destination);
        uint8_t* cr = RVQ_Image_GetCr(destination);
        for (int32_t y = 0; y < h; y += 2) {
            for (int32_t x = 0; x < w; x += 2) {
                for (int32_t k = 0; k < 4; k++) {
                    int32_t px = x + (k & 1);
                    int32_t py = y + (k >> 1);
                    if (px >= w || py >= h) {
                        continue;
                    }
                    int32_t i = py * w + px;
                    uint32_t entry;
                    if (source->format == RVQ_IMAGE_RGB) {
                        int r = in[i * 3], g = in[i * 3 + 1], b = in[i * 3 + 2];
                        entry = static_cast<uint32_t>(luma_of(r, g, b)) << 20
                            | static_cast<uint32_t>(cb_of(r, g, b)) << 10
                            | static_cast<uint32_t>(cr_of(r, g, b));
                    } else {
                        entry = g_tbl_ycbcr[in[i * 2] | (in[i * 2 + 1] << 8)];
                    }
                    out[i] = static_cast<uint8_t>(entry >> 20);
                    if (k == 0) {
                        cb[(y / 2) * (w / 2) + x / 2] = static_cast<uint8_t>((entry >> 10) & 0x3FF);
                        cr[(y / 2) * (w / 2) + x / 2] = static_cast<uint8_t>(entry & 0x3FF);
                    }
                }
            }
        }
        return 0;
    }
    if (destination->format == RVQ_IMAGE_RGB && source->format == RVQ_IMAGE_YCBCR420) {
        const uint8_t* cb = RVQ_Image_GetCb(source);
        const uint8_t* cr = RVQ_Image_GetCr(source);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                int luma = in[y * w + x];
                int u = cb[(y / 2) * (w / 2) + x / 2];
                int v = cr[(y / 2) * (w / 2) + x / 2];
                uint8_t* pixel = out + (y * w + x) * 3;
                pixel[0] = clamp7(luma + (1402 * v - 88326) / 1000);
                pixel[1] = clamp7(luma - (71414 * v + 34414 * u - 6667164) / 100000);
                pixel[2] = clamp7(luma + (1772 * u - 111636) / 1000);
            }
        }
        return 0;
    }
    return 0;
}

} // extern "C"
