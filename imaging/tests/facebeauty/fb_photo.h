// Photographs of python3-skimage as the beautifier's tests use them: packed UYVY stills
// converted with the BT.601 coefficients, their luminance read back, and the face the
// photograph shows.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quavix_types.h"

namespace fbtest {

inline std::string PhotoPath(const char* name)
{
    return std::string("/usr/lib/python3/dist-packages/skimage/data/") + name + ".png";
}

struct Uyvy {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes; // 2 w bytes a row
    OFFSCREEN Record(MLong format = 8)
    {
        OFFSCREEN r{};
        r.i32Width = w;
        r.i32Height = h;
        r.u32PixelArrayFormat = format;
        r.pixelArray.chunky.lLineBytes = 2 * w;
        r.pixelArray.chunky.pPixel = bytes.data();
        return r;
    }
    int Y(int x, int y) const { return bytes[size_t(y) * 2 * w + 2 * x + 1]; }
    int U(int x, int y) const { return bytes[size_t(y) * 2 * w + 2 * (x & ~1)]; }
    int V(int x, int y) const { return bytes[size_t(y) * 2 * w + 2 * (x & ~1) + 2]; }
};

// The photograph as UYVY (an odd last column keeps its own U and no V); w = 0 when missing.
inline Uyvy LoadUyvy(const char* name, int crop = 0, int zoom = 1)
{
    Uyvy u;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = PhotoPath(name);
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return u;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return u;
    int W = int(image.width), H = int(image.height);
    if (zoom > 1) {
        // Enlarged by pixel replication (the face then spans zoom times as many cells).
        std::vector<uint8_t> big(size_t(W) * zoom * H * zoom * 3);
        for (int y = 0; y < H * zoom; ++y)
            for (int x = 0; x < W * zoom; ++x)
                for (int c = 0; c < 3; ++c)
                    big[(size_t(y) * W * zoom + x) * 3 + c]
                        = rgb[(size_t(y / zoom) * W + x / zoom) * 3 + c];
        rgb.swap(big);
        W *= zoom;
        H *= zoom;
    }
    u.w = crop > 0 ? std::min(W, crop) : W;
    u.h = crop > 0 ? std::min(H, crop) : H;
    u.bytes.assign(size_t(u.w) * u.h * 2, 0);
    for (int y = 0; y < u.h; ++y)
        for (int x = 0; x < u.w; ++x) {
            const uint8_t* s = &rgb[(size_t(y) * W + x) * 3];
            const double Y = 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
            uint8_t* m = &u.bytes[size_t(y) * 2 * u.w + 2 * (x & ~1)];
            m[1 + 2 * (x & 1)] = uint8_t(std::clamp(Y + 0.5, 0.0, 255.0));
            if ((x & 1) == 0) {
                m[0] = uint8_t(std::clamp(128 + 0.564 * (s[2] - Y), 0.0, 255.0));
                if (x + 1 < u.w)
                    m[2] = uint8_t(std::clamp(128 + 0.713 * (s[0] - Y), 0.0, 255.0));
            }
        }
    return u;
}

// Whether two UYVY pictures have the same chroma bytes.
inline bool SameChroma(const Uyvy& a, const Uyvy& b)
{
    if (a.bytes.size() != b.bytes.size())
        return false;
    for (size_t i = 0; i < a.bytes.size(); i += 2)
        if (a.bytes[i] != b.bytes[i])
            return false;
    return true;
}

// The astronaut's face (found by a frontal-face detector on the photograph).
constexpr int kAstronautFace[4] = {176, 65, 176 + 98, 65 + 98};

} // namespace fbtest
