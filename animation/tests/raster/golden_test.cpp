// Larger scenes against golden images. A scene that no longer matches leaves its image and
// a difference image (changed pixels red over a faded copy) in the build folder's
// golden-diff/; HN_UPDATE_GOLDEN=1 rewrites the golden files after a deliberate change.
#include <cstdlib>
#include <sys/stat.h>

#include "png_io.h"
#include "raster_fixture.h"
#include "scene.h"

namespace {

// Canvas pixels as straight RGBA.
std::vector<uint8_t> toRgba(const std::vector<uint8_t>& px, int w, int h, uint8_t format)
{
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        uint8_t* o = &out[size_t(i) * 4];
        if (format == kHNPixelFormatA8R8G8B8) {
            const uint8_t* p = &px[size_t(i) * 4];
            o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3];
        } else if (format == kHNPixelFormatR8G8B8A8BE) {
            const uint8_t* p = &px[size_t(i) * 4];
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = p[3];
        } else {
            uint32_t v = px[size_t(i) * 2] | px[size_t(i) * 2 + 1] << 8;
            uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            o[0] = uint8_t(r << 3 | r >> 2), o[1] = uint8_t(g << 2 | g >> 4);
            o[2] = uint8_t(b << 3 | b >> 2), o[3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> d(a.size());
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        bool same
            = a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2] && a[i + 3] == b[i + 3];
        uint8_t grey = uint8_t((a[i] + a[i + 1] + a[i + 2]) / 12 + 160);
        d[i] = same ? grey : 255;
        d[i + 1] = same ? grey : 0;
        d[i + 2] = same ? grey : 0;
        d[i + 3] = 255;
    }
    return d;
}

} // namespace

using Golden = RasterFixture;

TEST_F(Golden, BusySceneInEveryQualityAndFormat)
{
    struct Case {
        const char* name;
        int8_t quality;
        uint8_t format;
    } cases[] = {
        {"scene_q0_argb", 0, kHNPixelFormatA8R8G8B8},
        {"scene_q1_argb", 1, kHNPixelFormatA8R8G8B8},
        {"scene_q2_argb", 2, kHNPixelFormatA8R8G8B8},
        {"scene_q2_rgb565", 2, kHNPixelFormatR5G6B5},
        {"scene_q2_rgba", 2, kHNPixelFormatR8G8B8A8BE},
    };
    const int w = 160, h = 120;
    const bool update = std::getenv("HN_UPDATE_GOLDEN") != nullptr;
    const std::string outDir = HN_GOLDEN_OUT;
    ::mkdir(outDir.c_str(), 0755);
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, c.format);
        HNRaster_setQuality(raster, c.quality);
        RasterScene scene;
        scene.build(raster, heap, makeScene(40, w, h, 7));
        scene.draw(raster, &canvas);
        scene.free();
        std::vector<uint8_t> got = toRgba(px, w, h, c.format);
        const std::string golden = std::string(HN_GOLDEN_DIR) + "/" + c.name + ".png";
        if (update) {
            ASSERT_TRUE(writePng(golden, w, h, got)) << golden;
            continue;
        }
        int gw = 0, gh = 0;
        std::vector<uint8_t> want;
        ASSERT_TRUE(readPng(golden, &gw, &gh, &want)) << "missing golden image " << golden;
        ASSERT_EQ(gw, w);
        ASSERT_EQ(gh, h);
        if (got != want) {
            writePng(outDir + "/" + c.name + ".actual.png", w, h, got);
            writePng(outDir + "/" + c.name + ".diff.png", w, h, difference(got, want));
            ADD_FAILURE() << c.name << " differs from its golden image; see " << outDir << "/"
                          << c.name << ".diff.png";
        }
    }
    EXPECT_EQ(raster->gradientCache.count, 0);
}
