// A runtime heap and a raster over it, for the rasterizer tests.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "HNRaster.h"

class RasterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        heapBuffer.resize(4u << 20);
        heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
        ASSERT_NE(heap, nullptr);
        raster = HNRaster_new(heap, nullptr, nullptr, nullptr);
        ASSERT_NE(raster, nullptr);
    }
    void TearDown() override
    {
        HNRaster_delete(raster);
        YLMemoryManager::destroy(heap);
    }

    // A canvas over `pixels`, bound to the raster and pointed at row `row`.
    HNCanvas bind(std::vector<uint8_t>& pixels, uint16_t width, uint16_t height, uint8_t format)
    {
        uint16_t bpp
            = format == kHNPixelFormatA8R8G8B8 || format == kHNPixelFormatR8G8B8A8BE ? 4 : 2;
        pixels.assign(size_t(width) * height * bpp, 0);
        HNCanvas canvas{
            width, height, pixels.data(), uint16_t(width * bpp), format, 0, 0xFFFF, 0xFFFF};
        HNRaster_resetCanvas(raster, &canvas);
        return canvas;
    }
    void pointAt(HNCanvas* canvas, int32_t row)
    {
        raster->canvas = canvas;
        HNRaster_setRow(raster, row);
    }

    std::vector<uint8_t> heapBuffer;
    YLMemoryManager* heap = nullptr;
    HNRaster* raster = nullptr;
};
