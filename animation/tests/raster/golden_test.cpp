// Larger scenes against golden images. A scene that no longer matches leaves its image and
// a difference image (changed pixels red over a faded copy) in the build folder's
// golden-diff/; HN_UPDATE_GOLDEN=1 rewrites the golden files after a deliberate change.
#include <cstdlib>
#include <sys/stat.h>

#include "png_io.h"
#include "HNStroker.h"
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

class Golden : public RasterFixture {
protected:
    // Compares the canvas with its golden image, or rewrites it with HN_UPDATE_GOLDEN set.
    void check(const char* name, const std::vector<uint8_t>& px, int w, int h, uint8_t format)
    {
        const std::string outDir = HN_GOLDEN_OUT;
        ::mkdir(outDir.c_str(), 0755);
        std::vector<uint8_t> got = toRgba(px, w, h, format);
        const std::string golden = std::string(HN_GOLDEN_DIR) + "/" + name + ".png";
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
            writePng(outDir + "/" + name + ".diff.png", w, h, difference(got, want));
            ADD_FAILURE() << name << " differs from its golden image; see " << outDir << "/" << name
                          << ".diff.png";
        }
    }
};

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
    for (const Case& c : cases) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, c.format);
        HNRaster_setQuality(raster, c.quality);
        RasterScene scene;
        scene.build(raster, heap, makeScene(40, w, h, 7));
        scene.draw(raster, &canvas);
        scene.free();
        check(c.name, px, w, h, c.format);
    }
    EXPECT_EQ(raster->gradientCache.count, 0);
}

TEST_F(Golden, StrokesOfEveryJoinAndCap)
{
    const int w = 160, h = 120;
    // flags: caps and joins of each path; widths in twips.
    struct Path {
        uint16_t flags;
        int32_t width;
        bool curved;
        int32_t y;
    } paths[] = {
        {0x00, 160, false, 10},
        {0x10 | 0x40 | 0x100, 160, false, 30},
        {0x20 | 0x80 | 0x200, 160, false, 50},
        {0x00, 20, true, 70},
        {0x20, 80, true, 85},
        {0x10 | 0x80 | 0x200, 240, true, 100},
    };
    for (int8_t q : {0, 2}) {
        std::vector<uint8_t> px;
        HNCanvas canvas = bind(px, w, h, kHNPixelFormatA8R8G8B8);
        HNRaster_setQuality(raster, q);
        HNFillStyle* styles = nullptr;
        HNFillStyle* s = HNFillStyleList_addFillStyle(&styles, heap, raster, 1);
        s->colour = HNColor2{20, 40, 160, 255};
        HNFillStyle_makeSolid(s, nullptr);
        HNEdge* edges = nullptr;
        HNStroker st;
        HNStroker_initialize(&st, heap, &edges, q, 0);
        const int32_t k = 1 << q;
        for (const Path& p : paths) {
            HNStrokerStyle style{p.flags, 3, nullptr, p.width};
            HNStroker_begin(&st, &style, s);
            // A zig-zag (sharp and right angles) or a wave of quadratic curves.
            HNPoint pts[4] = {{10 * k, p.y * k}, {50 * k, (p.y + 8) * k}, {90 * k, p.y * k},
                {150 * k, (p.y + 4) * k}};
            for (int i = 0; i < 3; ++i) {
                HNCurve c;
                if (p.curved) {
                    HNPoint ctl{(pts[i].x + pts[i + 1].x) / 2, pts[i].y - 14 * k};
                    HNCurve_initialize(&c, &pts[i], &ctl, &pts[i + 1]);
                } else {
                    HNCurve_initializeLine(&c, &pts[i], &pts[i + 1]);
                }
                HNStroker_addCurve(&st, &c);
            }
            HNStroker_end(&st);
        }
        YLRect box{2 * k, 2 * k, 157 * k, 117 * k};
        HNStroker_addRect(&st, &box, nullptr, s);
        HNRaster_begin(raster, &canvas, nullptr, 0);
        YLRect all{0, 0, w, h};
        HNColor white{255, 255, 255, 255};
        raster->ops->fillRect(&canvas, &all, &white, 0);
        HNRaster_addEdgesStyles(raster, edges, styles, nullptr);
        HNRaster_end(raster);
        check(q == 0 ? "strokes_q0" : "strokes_q2", px, w, h, kHNPixelFormatA8R8G8B8);
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
    }
}
