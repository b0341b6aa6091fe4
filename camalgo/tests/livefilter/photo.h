// Photographs of python3-skimage as packed pictures for the live filter tests.
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace livefilter_test {

struct Rgb {
    std::vector<uint8_t> px; // R, G, B per pixel
    int w = 0, h = 0;
};

inline Rgb LoadPhoto(const std::string& name)
{
    Rgb photo;
    const std::string path = "/usr/lib/python3/dist-packages/skimage/data/" + name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        image.format = PNG_FORMAT_RGB;
        photo.px.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, photo.px.data(), 0, nullptr)) {
            photo.w = static_cast<int>(image.width);
            photo.h = static_cast<int>(image.height);
        }
    }
    return photo;
}

// Cut or tile to w x h.
inline Rgb Fit(const Rgb& p, int w, int h)
{
    Rgb out;
    out.w = w;
    out.h = h;
    out.px.resize(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out.px[(size_t(y) * w + x) * 3 + c]
                    = p.px[(size_t(y % p.h) * p.w + x % p.w) * 3 + c];
    return out;
}

// BT.601 full-range packed U Y V Y.
inline std::vector<uint8_t> ToUyvy(const Rgb& s)
{
    std::vector<uint8_t> out(size_t(2) * s.w * s.h);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x + 1 < s.w; x += 2) {
            const uint8_t* a = &s.px[(size_t(y) * s.w + x) * 3];
            const uint8_t* b = a + 3;
            auto Y = [](const uint8_t* c) {
                return uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8);
            };
            uint8_t* d = &out[size_t(y) * 2 * s.w + 2 * x];
            d[0] = uint8_t(std::clamp(((-43 * a[0] - 85 * a[1] + 128 * a[2]) >> 8) + 128, 0, 255));
            d[1] = Y(a);
            d[2] = uint8_t(std::clamp(((128 * a[0] - 107 * a[1] - 21 * a[2]) >> 8) + 128, 0, 255));
            d[3] = Y(b);
        }
    return out;
}

// 24-bit RGB in the engine's 0x16000777 layout: byte 0 blue, byte 1 green, byte 2 red.
inline std::vector<uint8_t> ToBgr(const Rgb& s)
{
    std::vector<uint8_t> out(s.px.size());
    for (size_t i = 0; i < s.px.size(); i += 3) {
        out[i] = s.px[i + 2];
        out[i + 1] = s.px[i + 1];
        out[i + 2] = s.px[i];
    }
    return out;
}

} // namespace livefilter_test
