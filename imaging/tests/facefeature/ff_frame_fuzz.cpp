// Fuzz entry for the facial-feature detector's reader of the caller's image: the input picks a
// format (also invalid ones), a size, a face rectangle (also outside the image), a point set,
// the detector's work memory, a progress report at which it is cancelled, and the pixels; the
// pixels sit in a buffer of exactly height lines of width x bytes-per-pixel rounded up to 4, so
// a read past the image stops the run. The caller's point array has room for exactly the largest
// set.
//
// What one input costs is bounded: the sides stay small (up to kSide pixels, from below the
// smallest accepted face to faces whose steps are those of a large one: the detector resizes
// its crops to sizes of its own), most inputs stop once the image is read (see below), and the
// work memory is picked too, so that a small image still meets every step's refusal for want
// of memory.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pixmora/facefeature.h"

namespace {

constexpr int32_t kSide = 64;
constexpr size_t kArenaBytes = 409000;
constexpr uint32_t kDeep = 16;

struct FieldInput {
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

// Cancels at the report the input picks (none when it lies past the last one); set anew for
// every input (the user word is 32 bits wide, too narrow for a pointer).
struct Stop {
    int32_t at = 0, asked = 0;
} s_stop;

MLong cancelAt(MLong, MLong, MDWord) { return s_stop.asked++ == s_stop.at ? 1 : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FieldInput in{data, size};
    const int32_t format = in.next(0, 8);
    const int32_t width = in.next(1, kSide), height = in.next(1, kSide);
    const int32_t left = in.next(-16, kSide + 8), top = in.next(-16, kSide + 8);
    const int32_t right = left + in.next(-10, kSide + 8), bottom = top + in.next(-10, kSide + 8);
    const int32_t set = in.next(0, 9);
    // 0..63: that many 64ths of the full work memory; 64 and over: all of it.
    const int32_t memory = in.next(0, 127);
    // 0..7: cancel at that report; 8..14: never; 15: no callback at all.
    const int32_t cancel = in.next(0, 15);
    const int32_t bpp = (format == 1 || format == 5) ? 3 : 2;
    const size_t line = (size_t(width) * bpp + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(line * size_t(height));
    if (size > in.at) {
        // The rest of the input, repeated.
        const size_t period = size - in.at;
        for (size_t i = 0; i < pixels.size(); i += period)
            std::memcpy(pixels.data() + i, data + in.at, std::min(period, pixels.size() - i));
    } else {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 37);
    }
    // Kept across inputs; the arena made on it anew each time, so no state carries over.
    static std::vector<uint8_t> arenaMemory(kArenaBytes);
    const size_t arenaBytes = memory >= 64 ? kArenaBytes : kArenaBytes * size_t(memory) / 64;
    MHandle arena = MMemMgrCreate(arenaMemory.data(), MLong(arenaBytes));
    if (arena == nullptr)
        return 0;
    OFFSCREEN image{};
    image.i32Width = width;
    image.i32Height = height;
    image.u32PixelArrayFormat = format;
    image.pixelArray.chunky.pPixel = pixels.data();
    std::vector<KMFB_POINT> points(16);
    KMFB_FACEINPUT face{left, top, right, bottom, points.data(), set};
    // Past the image read, the detector works on its own copies at sizes of its own (the eye
    // cascade on fixed-size crops costs most of a run however small the face): most inputs
    // stop at the first report, right after the image is read. One in kDeep, picked by the
    // whole input's hash so that every mutation draws anew, goes on and stops where it picked.
    s_stop = Stop{imaging_fuzz::hashOf(data, size) % kDeep == 0 ? cancel : 0, 0};
    (void)KMFB_FeatureDetect(arena, &image, &face, s_stop.at == 15 ? nullptr : cancelAt, 0);
    MMemMgrDestroy(arena);
    return 0;
}
