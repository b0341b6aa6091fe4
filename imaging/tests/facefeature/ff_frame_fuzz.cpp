// Fuzz entry for the facial-feature detector's reader of the caller's image: the input picks a
// format (also invalid ones), a size, a face rectangle (also outside the image), a point set and
// the pixels; the pixels sit in a buffer of exactly height lines of width x bytes-per-pixel
// rounded up to 4, so a read past the image stops the run. The caller's point array has room for
// exactly the largest set.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "mmem.h"
#include "pixmora/facefeature.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    int32_t next(int32_t lo, int32_t hi)
    {
        uint32_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = (v << 8) | (at < size ? data[at++] : 0);
        return lo + static_cast<int32_t>(v % static_cast<uint32_t>(hi - lo + 1));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const int32_t format = in.next(0, 8);
    const int32_t width = in.next(1, 240), height = in.next(1, 240);
    const int32_t left = in.next(-40, 260), top = in.next(-40, 260);
    const int32_t right = left + in.next(-10, 260), bottom = top + in.next(-10, 260);
    const int32_t set = in.next(0, 9);
    const int32_t bpp = (format == 1 || format == 5) ? 3 : 2;
    const size_t line = (size_t(width) * bpp + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(line * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = size > in.at ? data[in.at + i % (size - in.at)] : uint8_t(i * 37);
    static std::vector<uint8_t> arenaMemory(409000);
    MHandle arena = MMemMgrCreate(arenaMemory.data(), MLong(arenaMemory.size()));
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = format;
    image.pixelArray.chunky.pPixel = pixels.data();
    std::vector<KMFB_POINT> points(16);
    KMFB_FACEINPUT face{left, top, right, bottom, points.data(), set};
    (void)KMFB_FeatureDetect(arena, &image, &face, nullptr, 0);
    MMemMgrDestroy(arena);
    return 0;
}
