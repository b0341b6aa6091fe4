// The tracking engines' frame fuzz targets read their input through this cursor: small numbers
// for the choices of a run, and the input's bytes as pixels.
#ifndef IMAGING_TESTS_COMMON_FUZZ_INPUT_H
#define IMAGING_TESTS_COMMON_FUZZ_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace imaging_fuzz {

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
    // n bytes of the input from the cursor on, repeated as often as it takes (zeros when empty).
    void fill(uint8_t* out, size_t n) const
    {
        if (size == 0) {
            std::memset(out, 0, n);
            return;
        }
        // One period of the pattern from the input, then the block doubled onto itself: a short
        // input over a large frame costs a few dozen copies, not one per period.
        const size_t period = std::min(n, size);
        for (size_t i = 0; i < period;) {
            const size_t from = (at + i) % size, run = std::min(period - i, size - from);
            std::memcpy(out + i, data + from, run);
            i += run;
        }
        for (size_t done = period; done < n;) {
            const size_t run = std::min(done, n - done);
            std::memcpy(out + done, out, run);
            done += run;
        }
    }
    // The same in a block of exactly n bytes, so that a read past its end stops the run.
    std::unique_ptr<uint8_t[]> pixels(size_t n) const
    {
        std::unique_ptr<uint8_t[]> out(new uint8_t[n > 0 ? n : 1]);
        fill(out.get(), n);
        return out;
    }
};

// FNV-1a over a whole input: a draw that every mutation makes anew (which inputs go on past the
// frame reader, say), where a field of the input would be kept by most of its mutations.
inline uint32_t hashOf(const uint8_t* data, size_t size)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace imaging_fuzz

#endif
