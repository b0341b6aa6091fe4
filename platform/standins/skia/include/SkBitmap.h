// A bitmap over pixels it does not own: configuration, size, row size and the pixel pointer.
// 32-bit pixels are premultiplied with red, green, blue, alpha in memory order; 16-bit ones
// are R5G6B5 words; A8 is one coverage byte.
#pragma once

#include <cstddef>
#include <cstdint>

class SkBitmap {
public:
    enum Config { kNo_Config, kA8_Config, kRGB_565_Config, kARGB_8888_Config };

    static int BytesPerPixel(Config config);
    // Width times the bytes per pixel, 0 for a negative width or no configuration.
    static size_t ComputeRowBytes(Config config, int width);

    // A row size of 0 is computed from the width. A negative size becomes 0.
    void setConfig(Config config, int width, int height, size_t rowBytes = 0);
    void setPixels(void* pixels) { fPixels = pixels; }

    Config config() const { return fConfig; }
    int width() const { return fWidth; }
    int height() const { return fHeight; }
    size_t rowBytes() const { return fRowBytes; }
    void* getPixels() const { return fPixels; }

private:
    Config fConfig = kNo_Config;
    int fWidth = 0, fHeight = 0;
    size_t fRowBytes = 0;
    void* fPixels = nullptr;
};
