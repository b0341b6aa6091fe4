// A GL frame against the software frame of the same content: 0xRRGGBB words, top row first,
// within a per-channel tolerance with at most a share of the pixels more than one apart; the
// two images and their difference (x 32) go to the golden-diff folder when they differ more.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/png_io.h"

namespace gl_host {

inline void expectFrameLike(const std::vector<uint32_t>& gl, const std::vector<uint32_t>& software,
    int width, int height, const std::string& name, int tolerance, double share = 1.0)
{
    ASSERT_EQ(gl.size(), software.size());
    int worst = 0;
    size_t differing = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
        int pixelWorst = 0;
        for (int shift : {0, 8, 16})
            pixelWorst = std::max(pixelWorst,
                std::abs(int((gl[i] >> shift) & 0xFF) - int((software[i] >> shift) & 0xFF)));
        worst = std::max(worst, pixelWorst);
        differing += pixelWorst > 1 ? 1 : 0;
    }
    const double measured = double(differing) / double(gl.size());
    EXPECT_LE(worst, tolerance) << name;
    EXPECT_LE(measured, share) << name;
    if (worst <= tolerance && measured <= share)
        return;
    std::vector<uint8_t> a, b, diff;
    for (size_t i = 0; i < gl.size(); ++i)
        for (int shift : {16, 8, 0, -1}) {
            const uint8_t x = shift < 0 ? 255 : uint8_t(gl[i] >> shift);
            const uint8_t y = shift < 0 ? 255 : uint8_t(software[i] >> shift);
            a.push_back(x);
            b.push_back(y);
            diff.push_back(shift < 0 ? 255 : uint8_t(std::min(255, std::abs(x - y) * 32)));
        }
    ::mkdir(HN_GOLDEN_OUT, 0755);
    const std::string out = HN_GOLDEN_OUT;
    writePng(out + "/" + name + ".gl.png", width, height, a);
    writePng(out + "/" + name + ".software.png", width, height, b);
    writePng(out + "/" + name + ".diff.png", width, height, diff);
    ADD_FAILURE() << "images and their difference in " << out;
}

} // namespace gl_host
