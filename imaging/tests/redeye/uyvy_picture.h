// Packed UYVY test pictures for the red-eye engine: a flat background with discs drawn in
// (Y, U, V), read back per pixel.
#pragma once

#include <vector>

#include "quavix_types.h"

struct UyvyPicture {
    int w, h;
    std::vector<MByte> bytes;
    OFFSCREEN rec{};
    UyvyPicture(int width, int height, int y, int u, int v) : w(width), h(height)
    {
        bytes.resize(size_t(2) * w * h);
        // Rows of whole macropixels; an odd width ends each row on a half (U and Y).
        const MByte pattern[4] = {MByte(u), MByte(y), MByte(v), MByte(y)};
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = pattern[(i % (size_t(2) * w)) % 4];
        rec.i32Width = w;
        rec.i32Height = h;
        rec.u32PixelArrayFormat = 14;
        rec.pixelArray.chunky.lLineBytes = 2 * w;
        rec.pixelArray.chunky.pPixel = bytes.data();
    }
    // Copies own their bytes: the record points at the copy's.
    UyvyPicture(const UyvyPicture& o) : w(o.w), h(o.h), bytes(o.bytes), rec(o.rec)
    {
        rec.pixelArray.chunky.pPixel = bytes.data();
    }
    UyvyPicture& operator=(const UyvyPicture& o)
    {
        w = o.w;
        h = o.h;
        bytes = o.bytes;
        rec = o.rec;
        rec.pixelArray.chunky.pPixel = bytes.data();
        return *this;
    }
    MByte* At(int x, int y) { return &bytes[size_t(y) * 2 * w + 2 * (x & ~1)]; }
    const MByte* At(int x, int y) const { return &bytes[size_t(y) * 2 * w + 2 * (x & ~1)]; }
    int Y(int x, int y) const { return At(x, y)[1 + 2 * (x & 1)]; }
    int U(int x, int y) const { return At(x, y)[0]; }
    int V(int x, int y) const { return At(x, y)[2]; }
    // Whole macropixels whose first pixel lies in the disc.
    void Disc(double cx, double cy, double r, int y, int u, int v)
    {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i + 1 < w; i += 2)
                if ((i + 0.5 - cx) * (i + 0.5 - cx) + (j - cy) * (j - cy) <= r * r) {
                    MByte* m = At(i, j);
                    m[0] = MByte(u);
                    m[1] = MByte(y);
                    m[2] = MByte(v);
                    m[3] = MByte(y);
                }
    }
};
