// Golden-image comparison for the drawing tests: RGBA pixels against GOLDEN_DIR/NAME.png. A
// difference fails the test and leaves the image drawn and a difference image (changed pixels
// red, the rest grey) in OUT_DIR; with HN_UPDATE_GOLDEN set the golden file is rewritten.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "png_io.h"

inline std::vector<uint8_t> goldenDifference(
    const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> d(a.size());
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        const bool same
            = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2] && a[i + 3] == b[i + 3];
        const uint8_t grey = uint8_t((a[i] + a[i + 1] + a[i + 2]) / 12 + 160);
        d[i] = same ? grey : 255;
        d[i + 1] = same ? grey : 0;
        d[i + 2] = same ? grey : 0;
        d[i + 3] = 255;
    }
    return d;
}

inline void checkGoldenImage(const std::string& goldenDir, const std::string& outDir,
    const char* name, int w, int h, const std::vector<uint8_t>& got)
{
    ::mkdir(outDir.c_str(), 0755);
    const std::string golden = goldenDir + "/" + name + ".png";
    if (std::getenv("HN_UPDATE_GOLDEN") != nullptr) {
        ASSERT_TRUE(writePng(golden, w, h, got)) << golden;
        return;
    }
    int gw = 0, gh = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(readPng(golden, &gw, &gh, &want)) << "missing golden image " << golden;
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    if (got != want) {
        writePng(outDir + "/" + name + ".actual.png", w, h, got);
        writePng(outDir + "/" + name + ".diff.png", w, h, goldenDifference(got, want));
        ADD_FAILURE() << name << " differs from its golden image; see " << outDir << "/" << name
                      << ".diff.png";
    }
}
