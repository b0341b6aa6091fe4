// Frames of every pixel format the smile engine reads, built from one grey picture, in buffers
// of exactly the size their records promise (so a read past the last row is caught).
#pragma once

#include <memory>
#include <vector>

#include "quavix_types.h"

namespace smile_test {

struct Frame {
    std::unique_ptr<MByte[]> bytes;
    OFFSCREEN record{};
};

inline bool PlanarFormat(MLong f)
{
    return f == 5 || f == 10 || f == 11 || f == 12 || f == 13 || f == 15 || f == 16;
}

// The frame of `format` whose luminance is `grey` (width x height); colour formats carry grey
// pixels. Line bytes are the least the format allows.
inline Frame MakeFrame(MLong format, MLong width, MLong height, const std::vector<MByte>& grey)
{
    auto g = [&](MLong x, MLong y) { return grey[static_cast<size_t>(y) * width + x]; };
    MLong line;
    switch (format) {
    case 1:
        line = 3 * width;
        break;
    case 21:
        line = 4 * width;
        break;
    case 2:
    case 4:
    case 6:
    case 8:
    case 14:
        line = 2 * width;
        break;
    case 3:
        line = 2 * ((width + 1) / 2) * 2;
        break;
    case 9:
        line = 16 * ((width + 7) / 8);
        break;
    case 12:
        line = 4 * ((width + 3) / 4);
        break;
    default:
        line = width;
        break;
    }
    Frame f;
    f.bytes.reset(new MByte[static_cast<size_t>(line) * height]());
    for (MLong y = 0; y < height; y++) {
        MByte* row = f.bytes.get() + static_cast<size_t>(y) * line;
        for (MLong x = 0; x < width; x++) {
            MByte v = g(x, y);
            switch (format) {
            case 1:
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
                break;
            case 21:
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                break;
            case 2:
            case 6: {
                unsigned word = ((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3);
                row[2 * x] = static_cast<MByte>(word);
                row[2 * x + 1] = static_cast<MByte>(word >> 8);
                break;
            }
            case 3:
                row[4 * (x / 2) + (x % 2 == 0 ? 2 : 0)] = v;
                break;
            case 4:
                row[2 * x] = v;
                break;
            case 8:
            case 14:
                row[2 * x + 1] = v;
                break;
            case 9:
                row[16 * (x / 8) + x % 8] = v;
                break;
            case 12:
                row[4 * (x / 4) + 3 - x % 4] = v;
                break;
            default:
                row[x] = v;
                break;
            }
        }
    }
    f.record.i32Width = width;
    f.record.i32Height = height;
    f.record.u32PixelArrayFormat = format;
    if (PlanarFormat(format)) {
        f.record.pixelArray.planar.lLinebytesArray[0] = line;
        f.record.pixelArray.planar.pPixelArray[0] = f.bytes.get();
    } else {
        f.record.pixelArray.chunky.lLineBytes = line;
        f.record.pixelArray.chunky.pPixel = f.bytes.get();
    }
    return f;
}

// Luminance a 5-6-5 pixel of grey v reads back as.
inline MLong Grey565(MByte v)
{
    MLong b = (v >> 3) << 3, gr = (v >> 2) << 2;
    return (117 * b + 601 * gr + 306 * b) >> 10;
}

} // namespace smile_test
