// Fuzz entry for the red-eye engine's reader of the caller's still: the input picks a size, line
// bytes, the format code, the flags, the work buffer's size and the pixels; the picture is a
// buffer of exactly line bytes x rows, so a read or write past it stops the run. A red disc
// drawn from the input gives the later stages something to examine. Pictures stay small and the
// progress callback cuts the scan after a number of calls the input picks, so that every input
// costs a bounded amount of work; the work buffer is kept across inputs.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pixmora/redeye.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    uint32_t next(uint32_t bound)
    {
        uint32_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = (v << 8) | (at < size ? data[at++] : 0);
        return bound == 0 ? 0 : v % bound;
    }
};

// Calls the callback still answers before it cuts the current stage short.
int callsLeft = 0;

MLong Cut(MLong progress, MLong user)
{
    if (progress == user || callsLeft <= 0)
        return KRER_ERR_CALLBACK_CUT;
    --callsLeft;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const MLong w = 14 + in.next(26), h = 14 + in.next(22);
    const MLong lineBytes = 2 * w - 2 + in.next(8); // sometimes a row does not fit
    const MLong format = in.next(8) == 0 ? 8 : KRER_FORMAT_UYVY;
    const MLong flags = in.next(4) | (in.next(2) << 8);
    const MLong workBytes = 255990 + in.next(20) * 2000;
    const MLong cutAt = in.next(120);
    callsLeft = 1 + int(in.next(4));
    // Skin everywhere but a patch of at most 16 x 12 pixels taken from the input: noise over the
    // whole picture would make every input cost as many regions as it has pixels.
    std::vector<uint8_t> pixels(size_t(lineBytes > 0 ? lineBytes : 1) * h);
    static constexpr uint8_t kSkin[4] = {110, 150, 150, 150};
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = kSkin[i % 4];
    const MLong patchX = 2 * MLong(in.next(uint32_t(w))), patchY = in.next(uint32_t(h));
    const size_t pixelStart = in.at;
    for (MLong y = patchY; y < h && y < patchY + 12; ++y)
        for (MLong i = patchX; i < lineBytes && i < patchX + 32; ++i) {
            const size_t at = size_t(y - patchY) * 32 + size_t(i - patchX);
            pixels[size_t(y) * size_t(lineBytes) + size_t(i)]
                = size > pixelStart ? data[pixelStart + at % (size - pixelStart)] : uint8_t(at);
        }
    // A red pupil on skin around a point of the input's choice.
    const int cx = int(in.next(uint32_t(w))), cy = int(in.next(uint32_t(h))),
              r = 1 + int(in.next(6));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w && 2 * x + 3 < lineBytes; x += 2) {
            const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 > 9 * r * r)
                continue;
            uint8_t* m = &pixels[size_t(y) * lineBytes + 2 * x];
            const bool pupil = d2 <= r * r;
            m[0] = pupil ? 120 : 110;
            m[1] = m[3] = pupil ? 70 : 150;
            m[2] = pupil ? 200 : 150;
        }
    static std::vector<uint8_t> work(256000 + 20 * 2000); // the engine may use any of it
    KRER_MARKER marker{[](KRER_MARKER*, MLong, MLong, MLong) {}};
    (void)Pmr_AutoRedEyeRemoveEx_STAT(pixels.data(), w, h, lineBytes, format, work.data(),
        workBytes, Cut, cutAt, in.next(2) ? &marker : nullptr, flags);
    return 0;
}
