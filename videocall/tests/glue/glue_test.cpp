// The platform glue: the presenter's colour conversion against the BT.601 studio-range
// values of known colours and its size checks, a picture presented on the remote surface and
// captured back, and the camera grabber's preview reaching the preview surface and the local
// frame capture; the microphone grabber's ring against the bytes of its input file; the
// loudspeaker presenter's 200 ms priming, its ring and its states against
// what reaches the output file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "M4OSA_Trace.h"
#include "M4VIFI_Feature.h"
#include "M4VT_Glue.h"
#include "vtandroid/vtandroid.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

// The allocator, made to fail for one memory label on request.
extern "C" void* __real__Z12M4OSA_mallocjtPKc(
    M4OSA_UInt32 size, M4OSA_UInt16 core, const M4OSA_Char* label);
namespace {
std::atomic<const char*> gRefusedLabel{nullptr};
M4OSA_UInt16 gLastCore = 0;
} // namespace
extern "C" void* __wrap__Z12M4OSA_mallocjtPKc(
    M4OSA_UInt32 size, M4OSA_UInt16 core, const M4OSA_Char* label)
{
    const char* refused = gRefusedLabel.load();
    if (refused != nullptr && label != nullptr && std::string(label) == refused) {
        gLastCore = core;
        return nullptr;
    }
    return __real__Z12M4OSA_mallocjtPKc(size, core, label);
}

namespace {

struct Picture {
    std::vector<uint8_t> y, u, v;
    M4VIFI_ImagePlane planes[3];
    Picture(uint32_t w, uint32_t h, uint8_t Y, uint8_t U, uint8_t V)
        : y(w * h, Y), u(w * h / 4, U), v(w * h / 4, V)
    {
        planes[0] = {w, h, 0, w, y.data()};
        planes[1] = {w / 2, h / 2, 0, w / 2, u.data()};
        planes[2] = {w / 2, h / 2, 0, w / 2, v.data()};
    }
};

uint16_t pixel(const std::vector<uint8_t>& rgb, size_t i)
{
    return static_cast<uint16_t>(rgb[2 * i] | (rgb[2 * i + 1] << 8));
}

TEST(GlueColour, KnownColoursConvertToTheirRgb565Values)
{
    struct {
        uint8_t y, u, v;
        uint16_t rgb565;
    } colours[] = {
        {16, 128, 128, 0x0000},  // black
        {235, 128, 128, 0xFFFF}, // white
        {81, 90, 240, 0xF800},   // red
        {145, 54, 34, 0x07E0},   // green
        {41, 240, 110, 0x001F},  // blue
    };
    for (const auto& c : colours) {
        Picture in(4, 2, c.y, c.u, c.v);
        std::vector<uint8_t> rgb(4 * 2 * 2, 0);
        M4VIFI_ImagePlane out{4, 2, 0, 8, rgb.data()};
        ASSERT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &out), M4NO_ERROR);
        // Within one step of each 5- or 6-bit component.
        const uint16_t got = pixel(rgb, 5);
        EXPECT_NEAR(got >> 11, c.rgb565 >> 11, 1) << int(c.y);
        EXPECT_NEAR((got >> 5) & 0x3F, (c.rgb565 >> 5) & 0x3F, 1) << int(c.y);
        EXPECT_NEAR(got & 0x1F, c.rgb565 & 0x1F, 1) << int(c.y);
    }
}

TEST(GlueColour, OddOrUnequalSizesAreRefused)
{
    Picture in(4, 2, 16, 128, 128);
    std::vector<uint8_t> rgb(64, 0);
    M4VIFI_ImagePlane taller{4, 4, 0, 8, rgb.data()};
    EXPECT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &taller), 8u);
    M4VIFI_ImagePlane wider{6, 2, 0, 12, rgb.data()};
    EXPECT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &wider), 9u);
    Picture odd(3, 2, 16, 128, 128);
    M4VIFI_ImagePlane out{3, 2, 0, 6, rgb.data()};
    EXPECT_EQ(M4VIFI_YUV420toRGB565(nullptr, odd.planes, &out), 9u);
}

// The integer conversion's values for greys (U = V = 128): black, white and mid-grey exactly;
// a QCIF picture into a QCIF plane of stride 352 writes every byte; a narrower plane or a Y
// plane of odd height is refused.
TEST(GlueColour, GreysConvertExactlyAndAQcifPlaneIsFilledWhole)
{
    for (const auto& [luma, rgb565] :
        {std::pair<uint8_t, uint16_t>{16, 0x0000}, {235, 0xFFFF}, {128, 0x8410}}) {
        Picture in(176, 144, luma, 128, 128);
        std::vector<uint8_t> rgb(176 * 144 * 2, 0xAA);
        M4VIFI_ImagePlane out{176, 144, 0, 352, rgb.data()};
        ASSERT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &out), M4NO_ERROR);
        for (size_t i = 0; i < 176 * 144; ++i)
            ASSERT_EQ(pixel(rgb, i), rgb565) << int(luma) << " at " << i;
    }
    Picture in(176, 144, 16, 128, 128);
    std::vector<uint8_t> rgb(176 * 144 * 2);
    M4VIFI_ImagePlane narrow{174, 144, 0, 348, rgb.data()};
    EXPECT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &narrow), 9u);
    in.planes[0].u_height = 143;
    M4VIFI_ImagePlane out{176, 143, 0, 352, rgb.data()};
    EXPECT_EQ(M4VIFI_YUV420toRGB565(nullptr, in.planes, &out), 8u);
}

// The plane copy takes the destination's width of each row; the pre-processor copies in the
// modes it provides (from the start of the source data), refuses the others, and stops at the
// first plane whose size differs, the planes before it copied.
TEST(GlueColour, PlaneCopiesAndThePreprocessorsModes)
{
    Picture source(8, 4, 200, 100, 50);
    // A Y plane 4 wide in rows of 8 bytes.
    Picture narrow(4, 4, 0, 0, 0);
    std::vector<uint8_t> wide(8 * 4, 7);
    narrow.planes[0].u_stride = 8;
    narrow.planes[0].pac_data = wide.data();
    ASSERT_EQ(M4VIFI_YUV420toYUV420(nullptr, source.planes, narrow.planes), M4NO_ERROR);
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 8; ++c)
            EXPECT_EQ(wide[r * 8 + c], c < 4 ? 200 : 7) << r << "," << c;

    M4OSA_Context vpp = reinterpret_cast<M4OSA_Context>(1);
    {
        // Without memory: no context, the failure named in the library's log, under the
        // pre-processor's own component id.
        const M4OSA_UInt32 level = gVTInterfaceTraceLevel;
        gVTInterfaceTraceLevel = 1;
        zjx::testing::LogCapture log;
        gRefusedLabel = "M4VPP_InternalContext";
        const M4OSA_ERR e = M4VPP_initVideoPreprocessing(&vpp);
        gRefusedLabel = nullptr;
        gVTInterfaceTraceLevel = level;
        EXPECT_EQ(e, M4ERR_ALLOC);
        EXPECT_EQ(vpp, nullptr);
        EXPECT_EQ(gLastCore, 373);
        EXPECT_TRUE(log.contains("M4VPP_initVideoPreprocessing: unable to allocate "
                                 "M4VPP_InternalContext, returning M4ERR_ALLOC"));
    }
    ASSERT_EQ(M4VPP_initVideoPreprocessing(&vpp), M4NO_ERROR);
    Picture out(8, 4, 0, 0, 0);
    ASSERT_EQ(M4VPP_setVideoPreprocessingMode(vpp, 3), M4NO_ERROR);
    EXPECT_EQ(
        M4VPP_applyVideoPreprocessing(vpp, source.planes, out.planes), M4VPP_ERR_NOT_PROVIDED);
    EXPECT_EQ(out.y[0], 0);
    for (M4OSA_UInt32 mode : {0u, 8u, 13u, 15u}) {
        ASSERT_EQ(M4VPP_setVideoPreprocessingMode(vpp, mode), M4NO_ERROR);
        Picture copy(8, 4, 0, 0, 0);
        ASSERT_EQ(M4VPP_applyVideoPreprocessing(vpp, source.planes, copy.planes), M4NO_ERROR);
        EXPECT_EQ(copy.y, source.y) << mode;
        EXPECT_EQ(copy.v, source.v) << mode;
    }
    Picture shorter(8, 4, 0, 0, 0);
    shorter.planes[1].u_height = 1;
    EXPECT_EQ(
        M4VPP_applyVideoPreprocessing(vpp, source.planes, shorter.planes), M4VPP_ERR_PLANE_SIZE);
    EXPECT_EQ(shorter.y, source.y);
    EXPECT_EQ(shorter.u[0], 0);
    EXPECT_EQ(M4VPP_cleanUpVideoPreprocessing(vpp), M4NO_ERROR);
}

// The feature engine's converters on uniform pictures against the values their fixed-point
// BT.601 weights give: RGB 565 and 24-bit B, G, R to YUV, YUV to R, G, B and B, G, R.
TEST(GlueFeatureColour, UniformColoursConvertToTheirValues)
{
    struct Forward {
        const char* name;
        M4OSA_ERR (*convert)(M4OSA_Void*, const M4VIFI_ImagePlane*, M4VIFI_ImagePlane*);
        std::vector<uint8_t> pixel; // one input pixel's bytes
        uint8_t y, u, v;
    };
    const Forward forward[] = {
        // BT.601 studio swing: white 235, blue 41, 240, 110, red 81, 90, 240, from RGB 565 as
        // from 24-bit pixels.
        {"565 white", M4VIFI_RGB565LEtoYUV420, {0xFF, 0xFF}, 235, 128, 128},
        {"565 black", M4VIFI_RGB565LEtoYUV420, {0x00, 0x00}, 16, 128, 128},
        {"565 red", M4VIFI_RGB565LEtoYUV420, {0x00, 0xF8}, 81, 90, 240},
        {"565 blue", M4VIFI_RGB565LEtoYUV420, {0x1F, 0x00}, 41, 240, 110},
        {"BGR white", KBTEVTELS_RGB24toYUV420, {255, 255, 255}, 235, 128, 128},
        {"BGR blue", KBTEVTELS_RGB24toYUV420, {255, 0, 0}, 41, 240, 110},
        {"BGR red", KBTEVTELS_RGB24toYUV420, {0, 0, 255}, 81, 90, 240},
        {"RGB white", M4VIFI_RGB24toYUV420, {255, 255, 255}, 235, 128, 128},
        {"RGB black", M4VIFI_RGB24toYUV420, {0, 0, 0}, 16, 128, 128},
    };
    for (const Forward& f : forward) {
        const M4OSA_UInt32 size = M4OSA_UInt32(f.pixel.size());
        std::vector<uint8_t> in;
        for (int i = 0; i < 4 * 4; ++i)
            in.insert(in.end(), f.pixel.begin(), f.pixel.end());
        M4VIFI_ImagePlane plane{4, 4, 0, 4 * size, in.data()};
        Picture out(4, 4, 1, 1, 1);
        ASSERT_EQ(f.convert(nullptr, &plane, out.planes), M4NO_ERROR) << f.name;
        EXPECT_EQ(out.y, std::vector<uint8_t>(16, f.y)) << f.name;
        EXPECT_EQ(out.u, std::vector<uint8_t>(4, f.u)) << f.name;
        EXPECT_EQ(out.v, std::vector<uint8_t>(4, f.v)) << f.name;
    }
    struct Backward {
        uint8_t y;
        uint8_t r, g, b;
    };
    for (const Backward& b : {Backward{16, 0, 0, 2}, Backward{235, 253, 251, 255}}) {
        Picture in(4, 2, b.y, 128, 128);
        std::vector<uint8_t> rgb(4 * 2 * 3), bgr(4 * 2 * 3);
        M4VIFI_ImagePlane rgbPlane{4, 2, 0, 12, rgb.data()}, bgrPlane{4, 2, 0, 12, bgr.data()};
        ASSERT_EQ(KBTEVTELS_M4VIFI_YUV420toRGB24(nullptr, in.planes, &rgbPlane), M4NO_ERROR);
        ASSERT_EQ(KBTEVTELS_M4VIFI_YUV420toBGR24(nullptr, in.planes, &bgrPlane), M4NO_ERROR);
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(std::vector<uint8_t>(rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3),
                (std::vector<uint8_t>{b.r, b.g, b.b}))
                << int(b.y);
            EXPECT_EQ(std::vector<uint8_t>(bgr.begin() + 3 * i, bgr.begin() + 3 * i + 3),
                (std::vector<uint8_t>{b.b, b.g, b.r}))
                << int(b.y);
        }
    }
    // An odd last column and row of the output are left as they were.
    std::vector<uint8_t> white(5 * 5 * 3, 255);
    M4VIFI_ImagePlane odd{5, 5, 0, 15, white.data()};
    Picture out(6, 6, 9, 9, 9);
    out.planes[0].u_width = out.planes[0].u_height = 5;
    ASSERT_EQ(KBTEVTELS_RGB24toYUV420(nullptr, &odd, out.planes), M4NO_ERROR);
    EXPECT_EQ(out.y[0], 235);
    EXPECT_EQ(out.y[4], 9);
    EXPECT_EQ(out.y[4 * 6], 9);
}

// A still picture in 24-bit R, G, B taken to YUV 4:2:0 and back keeps its contrast: the forward
// converter gives studio-swing luma (16 to 235) as the backward one expects, and its planes are
// those of ffmpeg's own BT.601 conversion of the same picture; the B, G, R converter gives the
// same planes for the same picture in its byte order.
TEST(GlueFeatureColour, APictureTakenToYuvAndBackKeepsItsLevels)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("rgbround");
    const std::string rgbFile = dir.file("in.rgb"), yuvFile = dir.file("in.yuv");
    const std::string f = ffmpeg
        + " -loglevel error -y -f lavfi -i testsrc=size=176x144 "
          "-frames:v 1 -f rawvideo -pix_fmt ";
    ASSERT_EQ(std::system((f + "rgb24 " + rgbFile).c_str()), 0);
    ASSERT_EQ(std::system((f + "yuv420p " + yuvFile).c_str()), 0);
    auto load = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(
            std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::vector<uint8_t> rgb = load(rgbFile);
    const std::vector<uint8_t> reference = load(yuvFile);
    ASSERT_EQ(rgb.size(), 176u * 144 * 3);
    ASSERT_EQ(reference.size(), 176u * 144 * 3 / 2);
    M4VIFI_ImagePlane in{176, 144, 0, 176 * 3, rgb.data()};
    Picture yuv(176, 144, 0, 0, 0);
    ASSERT_EQ(M4VIFI_RGB24toYUV420(nullptr, &in, yuv.planes), M4NO_ERROR);
    auto worst = [](const std::vector<uint8_t>& a, const uint8_t* b) {
        int w = 0;
        for (size_t i = 0; i < a.size(); ++i)
            w = std::max(w, std::abs(int(a[i]) - int(b[i])));
        return w;
    };
    auto mean = [](const std::vector<uint8_t>& a, const uint8_t* b) {
        double d = 0;
        for (size_t i = 0; i < a.size(); ++i)
            d += std::abs(int(a[i]) - int(b[i]));
        return d / double(a.size());
    };
    EXPECT_LE(worst(yuv.y, reference.data()), 2) << "luma as ffmpeg's";
    // Chroma is sampled apart from ffmpeg's at the colour edges: as its own on the whole.
    EXPECT_LE(mean(yuv.u, reference.data() + 176 * 144), 1.5) << "U as ffmpeg's";
    EXPECT_LE(mean(yuv.v, reference.data() + 176 * 144 * 5 / 4), 1.5) << "V as ffmpeg's";
    std::vector<uint8_t> bgr(rgb);
    for (size_t i = 0; i < bgr.size(); i += 3)
        std::swap(bgr[i], bgr[i + 2]);
    M4VIFI_ImagePlane bgrIn{176, 144, 0, 176 * 3, bgr.data()};
    Picture fromBgr(176, 144, 0, 0, 0);
    ASSERT_EQ(KBTEVTELS_RGB24toYUV420(nullptr, &bgrIn, fromBgr.planes), M4NO_ERROR);
    EXPECT_EQ(fromBgr.y, yuv.y);
    EXPECT_EQ(fromBgr.u, yuv.u);
    EXPECT_EQ(fromBgr.v, yuv.v);
    std::vector<uint8_t> back(rgb.size());
    M4VIFI_ImagePlane out{176, 144, 0, 176 * 3, back.data()};
    ASSERT_EQ(KBTEVTELS_M4VIFI_YUV420toRGB24(nullptr, yuv.planes, &out), M4NO_ERROR);
    // Back in 24-bit, each channel's level over the picture is the original's.
    for (int c = 0; c < 3; ++c) {
        double a = 0, b = 0;
        for (size_t i = size_t(c); i < rgb.size(); i += 3)
            a += rgb[i], b += back[i];
        EXPECT_NEAR(b / a, 1.0, 0.02) << "channel " << c;
    }
    EXPECT_LE(mean(back, rgb.data()), 4.0) << "the picture back as it was";
}

// The YUV resizer: equal sizes copy; one half in both directions gives each 2x2 block's mean
// (rounded down); a width that stays is resampled to one less and its last column repeated; an
// input of 178 by 146 is taken, and described afterwards, as 176 by 144.
TEST(GlueFeatureColour, TheBilinearResizerFollowsItsSteps)
{
    auto gradient = [](uint32_t w, uint32_t h) {
        auto p = std::make_unique<Picture>(w, h, 0, 128, 128);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                p->y[r * w + c] = uint8_t((3 * c + 5 * r) & 0xFF);
        return p;
    };
    auto same = gradient(16, 8);
    Picture copy(16, 8, 0, 0, 0);
    ASSERT_EQ(M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, same->planes, copy.planes), M4NO_ERROR);
    EXPECT_EQ(copy.y, same->y);

    auto big = gradient(16, 8);
    Picture half(8, 4, 0, 0, 0);
    ASSERT_EQ(M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, big->planes, half.planes), M4NO_ERROR);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
            const auto at = [&](uint32_t y, uint32_t x) { return big->y[y * 16 + x]; };
            const int mean = (at(2 * r, 2 * c) + at(2 * r, 2 * c + 1) + at(2 * r + 1, 2 * c)
                                 + at(2 * r + 1, 2 * c + 1))
                / 4;
            EXPECT_EQ(half.y[r * 8 + c], mean) << r << "," << c;
        }
    EXPECT_EQ(half.u, std::vector<uint8_t>(8, 128));

    auto tall = gradient(16, 8);
    Picture shorter(16, 4, 0, 0, 0);
    ASSERT_EQ(
        M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, tall->planes, shorter.planes), M4NO_ERROR);
    for (uint32_t r = 0; r < 4; ++r)
        EXPECT_EQ(shorter.y[r * 16 + 15], shorter.y[r * 16 + 14]) << r;
    EXPECT_GT(shorter.y[14], shorter.y[0]);

    auto odd = gradient(178, 146);
    Picture qcif(88, 72, 0, 0, 0);
    ASSERT_EQ(M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, odd->planes, qcif.planes), M4NO_ERROR);
    EXPECT_EQ(odd->planes[0].u_width, 176u);
    EXPECT_EQ(odd->planes[0].u_height, 144u);
    EXPECT_EQ(odd->planes[1].u_width, 88u);
    EXPECT_EQ(odd->planes[2].u_height, 72u);

    // The interleaved resizer by one half: each byte the mean of its 2x2 block's same byte.
    std::vector<uint8_t> bgr(8 * 4 * 3);
    for (size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = uint8_t(i * 7);
    std::vector<uint8_t> small(4 * 2 * 3);
    M4VIFI_ImagePlane in{8, 4, 0, 24, bgr.data()}, out{4, 2, 0, 12, small.data()};
    ASSERT_EQ(ResizeBilinearBGR24toBGR24Interleaved(nullptr, &in, &out), M4NO_ERROR);
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < 3; ++k) {
                auto at = [&](size_t y, size_t x) { return bgr[y * 24 + x * 3 + k]; };
                const int mean = (at(2 * r, 2 * c) + at(2 * r, 2 * c + 1) + at(2 * r + 1, 2 * c)
                                     + at(2 * r + 1, 2 * c + 1))
                    / 4;
                EXPECT_EQ(small[r * 12 + c * 3 + k], mean) << r << "," << c << "," << k;
            }
}

// Draws a picture the way the decoder does: through the presenter's filter into the plane
// begin-draw gives.
M4OSA_ERR draw(M4OSA_Context vp, const M4VP_Interface& t, const Picture& p, M4OSA_UInt8 skip = 0)
{
    M4VIFI_ImagePlane* out = nullptr;
    M4VP_OutputFilter filter = nullptr;
    M4OSA_Void* data = nullptr;
    if (t.beginDraw(vp, &out) != M4NO_ERROR || t.getOutputFilter(vp, &filter, &data) != M4NO_ERROR
        || !filter)
        return M4ERR_STATE;
    const M4OSA_ERR e = filter(data, p.planes, out);
    return e != M4NO_ERROR ? e : t.endDraw(vp, skip);
}

TEST(GluePresenter, DrawnPicturesAlternateTwoFramesOnTheSurfaceAndTheCaptureCopiesTheLastShown)
{
    M4OSA_Context vp = nullptr;
    ASSERT_EQ(M4VP_VTinitVideoPresenter(&vp), M4NO_ERROR);
    int handle = vtandroid::Surface::create();
    ASSERT_EQ(M4VP_setSurface(vp, vtandroid::Surface::fromHandle(handle)), M4NO_ERROR);
    M4VP_Interface t{};
    ASSERT_EQ(M4VP_VTgetInterface(&t), M4NO_ERROR);
    ASSERT_EQ(t.setOutputFilter(vp, M4VIFI_YUV420toRGB565, nullptr), M4NO_ERROR);
    ASSERT_EQ(M4VP_VTsetVideoInfo(vp, 176, 144, 2, 352), M4NO_ERROR);
    M4VIFI_ImagePlane own{};
    M4VIFI_ImagePlane* planes = nullptr;
    EXPECT_EQ(M4VP_VTprepareOutputPlane(vp, &planes, &own), M4ERR_PARAMETER);
    ASSERT_EQ(M4VP_VTprepareOutputPlane(vp, &planes, nullptr), M4NO_ERROR);
    ASSERT_NE(planes, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(planes[i].u_width, 176u);
        EXPECT_EQ(planes[i].u_stride, 352u);
        EXPECT_EQ(planes[i].pac_data, planes[0].pac_data + i * M4VT_REMOTE_FRAME_SIZE);
    }

    // Two begin-draws without an end give the same plane; a skipped picture stays unshown.
    M4VIFI_ImagePlane *first = nullptr, *again = nullptr;
    ASSERT_EQ(t.beginDraw(vp, &first), M4NO_ERROR);
    ASSERT_EQ(t.beginDraw(vp, &again), M4NO_ERROR);
    EXPECT_EQ(first, again);
    Picture red(176, 144, 81, 90, 240), green(176, 144, 145, 54, 34), blue(176, 144, 41, 240, 110);
    ASSERT_EQ(draw(vp, t, blue, 1), M4NO_ERROR);
    auto surface = vtandroid::Surface::fromHandle(handle);
    EXPECT_EQ(surface->framesPosted(), 0u);
    ASSERT_EQ(t.beginDraw(vp, &again), M4NO_ERROR);
    EXPECT_EQ(first, again);

    // Red into frame 0, green into 1, red into 0 again: frame 1 is next, frame 0 was shown last.
    ASSERT_EQ(draw(vp, t, red), M4NO_ERROR);
    ASSERT_EQ(draw(vp, t, green), M4NO_ERROR);
    ASSERT_EQ(draw(vp, t, red), M4NO_ERROR);
    EXPECT_EQ(surface->framesPosted(), 3u);
    ASSERT_EQ(t.beginDraw(vp, &again), M4NO_ERROR);
    EXPECT_EQ(again, &planes[1]);
    std::vector<uint8_t> shown = surface->lastFrame();
    ASSERT_EQ(shown.size(), static_cast<size_t>(M4VT_REMOTE_FRAME_SIZE));
    std::vector<uint8_t> captured(M4VT_REMOTE_FRAME_SIZE);
    ASSERT_EQ(M4VP_VTcaptureRemoteFrame(vp, captured.data()), M4NO_ERROR);
    EXPECT_EQ(captured, shown);
    EXPECT_NEAR(pixel(captured, 1000) >> 11, 31, 1); // red
    EXPECT_EQ(pixel(captured, 1000) & 0x1F, 0);
    // Freeing the frames lets go of the surface: once Java's own references are gone it is
    // gone, and no buffers can be registered again without a new one.
    EXPECT_EQ(M4VP_VTfreeOutputPlane(vp), M4NO_ERROR);
    EXPECT_EQ(M4VP_VTcaptureRemoteFrame(vp, captured.data()), M4ERR_STATE);
    std::weak_ptr<vtandroid::Surface> held = surface;
    surface.reset();
    vtandroid::Surface::destroy(handle);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(M4VP_VTsurfaceBufferRegister(vp), M4ERR_PARAMETER);
    EXPECT_EQ(M4VP_VTcleanUp(vp), M4NO_ERROR);
}

TEST(GlueColour, SemiplanarCameraPicturesBecomePlanarWithVuPairsSplit)
{
    // A 4x2 picture: luma 1..8, then the V,U pairs (10,20) (11,21) of the two chroma halves.
    std::vector<uint8_t> sp = {1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 11, 21};
    M4VIFI_ImagePlane in[3]
        = {{4, 2, 0, 4, sp.data()}, {2, 1, 0, 2, sp.data() + 8}, {2, 1, 0, 2, sp.data() + 10}};
    std::vector<uint8_t> y(8), u(2), v(2);
    M4VIFI_ImagePlane out[3]
        = {{4, 2, 0, 4, y.data()}, {2, 1, 0, 2, u.data()}, {2, 1, 0, 2, v.data()}};
    ASSERT_EQ(M4VIFI_SemiplanarYUV420toYUV420(nullptr, in, out), M4NO_ERROR);
    EXPECT_EQ(y, std::vector<uint8_t>(sp.begin(), sp.begin() + 8));
    EXPECT_EQ(u, (std::vector<uint8_t>{20, 21}));
    EXPECT_EQ(v, (std::vector<uint8_t>{10, 11}));

    M4VIFI_ImagePlane padded[3] = {{4, 2, 0, 6, sp.data()}, in[1], in[2]};
    EXPECT_EQ(M4VIFI_SemiplanarYUV420toYUV420(nullptr, padded, out), 7u);
    M4VIFI_ImagePlane smaller[3] = {{2, 2, 0, 2, y.data()}, out[1], out[2]};
    EXPECT_EQ(M4VIFI_SemiplanarYUV420toYUV420(nullptr, in, smaller), 9u);
}

TEST(GlueColour, MirroringReversesEveryRowInPlaceAndIntoAnotherPicture)
{
    // Luma rows of 4 with a wider stride (the padding stays), chroma rows of 2.
    std::vector<uint8_t> src = {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 10, 11, 20, 21};
    auto planes = [](uint8_t* d) {
        return std::array<M4VIFI_ImagePlane, 3>{
            M4VIFI_ImagePlane{4, 2, 0, 5, d}, {2, 1, 0, 2, d + 10}, {2, 1, 0, 2, d + 12}};
    };
    const std::vector<uint8_t> mirrored = {4, 3, 2, 1, 99, 8, 7, 6, 5, 99, 11, 10, 21, 20};
    std::vector<uint8_t> dst(src.size(), 99);
    auto in = planes(src.data()), out = planes(dst.data());
    ASSERT_EQ(M4VIFI_MirrorYUV420toYUV420(nullptr, in.data(), out.data()), M4NO_ERROR);
    EXPECT_EQ(dst, mirrored);
    ASSERT_EQ(M4VIFI_MirrorYUV420toYUV420(nullptr, in.data(), in.data()), M4NO_ERROR);
    EXPECT_EQ(src, mirrored);
}

// A camera grabber with its completion events and frame-ready wake-ups recorded. The camera
// stand-in's frame n has luma n at every pixel and chroma 128.
struct Grabber {
    M4OSA_Context vg = nullptr;
    std::mutex lock;
    std::vector<M4OSA_UInt32> events;
    std::vector<M4OSA_ERR> results; // of each event
    std::atomic<int> ready{0};
    M4CB_CallBackContext record{frameReady, this};

    static M4OSA_ERR event(M4OSA_Context user, M4OSA_ERR result, M4OSA_UInt32 e)
    {
        auto* g = static_cast<Grabber*>(user);
        std::lock_guard<std::mutex> l(g->lock);
        g->events.push_back(e);
        g->results.push_back(result);
        return M4NO_ERROR;
    }
    static M4OSA_ERR frameReady(M4OSA_Context self, M4OSA_ERR)
    {
        ++static_cast<Grabber*>(self)->ready;
        return M4NO_ERROR;
    }
    Grabber()
    {
        EXPECT_EQ(M4VG_VTinitVideoGrab(&vg), M4NO_ERROR);
        EXPECT_EQ(M4VG_VTsetVideoGrabCallBack(vg, this, event), M4NO_ERROR);
    }
    ~Grabber()
    {
        (void)M4VG_VTasyncPowerOffCamera(vg); // refused when not powered on
        (void)M4VG_VTasyncCloseVideoGrab(vg); // refused when not opened
        EXPECT_EQ(M4VG_VTcleanUpVideoGrab(vg), M4NO_ERROR);
    }
    M4OSA_ERR start(M4OSA_Int32 type = 0, M4OSA_UInt32 size = 0)
    {
        EXPECT_EQ(M4VG_VTSetCameraIdInit(vg, type), M4NO_ERROR);
        const M4VG_OpenParams params{0, size};
        const M4OSA_ERR e = M4VG_VTasyncOpenVideoGrab(vg, &params, &record);
        return e != M4NO_ERROR ? e : M4VG_VTasyncPowerOnCamera(vg);
    }
    // A request once the camera has delivered after the last one: the picture of a real frame.
    M4VIFI_ImagePlane* fresh()
    {
        M4VIFI_ImagePlane* p = nullptr;
        const int before = ready;
        EXPECT_EQ(M4VG_VTasyncRequestNewFrame(vg, &p), M4NO_ERROR);
        EXPECT_TRUE(zjx::testing::wait_until([&] { return ready > before; }));
        EXPECT_EQ(M4VG_VTasyncRequestNewFrame(vg, &p), M4NO_ERROR);
        return p;
    }
    std::vector<M4OSA_UInt32> seen()
    {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
};

TEST(GlueGrabber, ItsLifeRefusesCallsOutOfTurnAndReportsEachStep)
{
    Grabber g;
    M4VIFI_ImagePlane* p = nullptr;
    EXPECT_EQ(M4VG_VTasyncRequestNewFrame(g.vg, &p), M4ERR_STATE);
    EXPECT_EQ(M4VG_VTasyncCloseVideoGrab(g.vg), M4NO_ERROR); // already closed, no event
    EXPECT_EQ(M4VG_VTasyncPowerOffCamera(g.vg), M4ERR_STATE);
    const M4VG_OpenParams bad{0, 1};
    EXPECT_EQ(M4VG_VTasyncOpenVideoGrab(g.vg, &bad, &g.record), M4ERR_PARAMETER);
    EXPECT_EQ(g.seen(), std::vector<M4OSA_UInt32>{});

    // SQCIF: the first request gives the black picture and arms the frame-ready wake-up.
    ASSERT_EQ(g.start(0, 2), M4NO_ERROR);
    EXPECT_EQ(M4VG_VTsetVideoGrabCallBack(g.vg, &g, Grabber::event), M4ERR_STATE);
    ASSERT_EQ(M4VG_VTasyncRequestNewFrame(g.vg, &p), M4NO_ERROR);
    EXPECT_EQ(p[0].u_width, 128u);
    EXPECT_EQ(p[0].u_height, 96u);
    EXPECT_EQ(p[1].u_width, 64u);
    EXPECT_EQ(p[0].pac_data[0], 0);
    EXPECT_EQ(p[2].pac_data[0], 0); // the camera frame is zeroed, not yet a picture
    EXPECT_EQ(M4VG_VTasyncPowerOffCamera(g.vg), M4NO_ERROR);
    EXPECT_EQ(M4VG_VTasyncCloseVideoGrab(g.vg), M4NO_ERROR);
    EXPECT_EQ(g.seen(), (std::vector<M4OSA_UInt32>{1, 3, 4, 2}));
    EXPECT_EQ(M4VG_VTasyncRequestNewFrame(g.vg, &p), M4ERR_STATE);

    // Options: one word to read, one byte to set, one id taken and ignored.
    M4OSA_UInt32 word = 9;
    EXPECT_EQ(M4VG_VTGetOption(g.vg, 0x81770007, &word), M4NO_ERROR);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(M4VG_VTGetOption(g.vg, 0x81770008, &word), static_cast<M4OSA_ERR>(0x80000007));
    M4OSA_UInt8 byte = 0;
    EXPECT_EQ(M4VG_VTSetOption(g.vg, 0x81770007, &byte), M4NO_ERROR);
    EXPECT_EQ(M4VG_VTSetOption(g.vg, 0x81770008, nullptr), M4NO_ERROR);
    EXPECT_EQ(M4VG_VTSetOption(g.vg, 1, &byte), static_cast<M4OSA_ERR>(0x80000007));
}

TEST(GlueGrabber, PreviewFramesReachThePreviewSurfaceTheRequestAndTheLocalCapture)
{
    Grabber g;
    int handle = vtandroid::Surface::create();
    auto surface = vtandroid::Surface::fromHandle(handle);
    ASSERT_EQ(M4VG_VTsetSurface(g.vg, surface), M4NO_ERROR);
    ASSERT_EQ(g.start(0), M4NO_ERROR);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return surface->framesPosted() >= 3; }));
    M4VIFI_ImagePlane* p = g.fresh();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0].u_width, 176u);
    EXPECT_GE(p[0].pac_data[0], 1); // a delivered frame's number
    EXPECT_EQ(p[0].pac_data[176 * 144 - 1], p[0].pac_data[0]);
    EXPECT_EQ(p[1].pac_data[0], 128);
    EXPECT_EQ(p[2].pac_data[88 * 72 - 1], 128);
    ASSERT_EQ(M4VG_VTasyncPowerOffCamera(g.vg), M4NO_ERROR);
    std::vector<uint8_t> frame(M4VT_LOCAL_FRAME_SIZE);
    ASSERT_EQ(M4VG_VTcaptureLocalFrame(g.vg, frame.data()), M4NO_ERROR);
    EXPECT_EQ(frame[0], surface->lastFrame()[0]);
    EXPECT_EQ(frame[176 * 144], 128);
    vtandroid::Surface::destroy(handle);
}

// Types 0 and 2 take the front camera, 1 and 3 the back one; the "video-input" text names it.
TEST(GlueGrabber, CameraTypesConnectTheirCameraAndTheNumberingIsChecked)
{
    for (M4OSA_Int32 type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        Grabber g;
        ASSERT_EQ(g.start(type), M4NO_ERROR);
        std::vector<M4OSA_Char> text(4096);
        ASSERT_EQ(M4VG_VTGetCameraParam(g.vg, text.data()), M4NO_ERROR);
        const std::string params(reinterpret_cast<const char*>(text.data()));
        EXPECT_NE(params.find(type == 0 || type == 2 ? "video-input=0" : "video-input=1"),
            std::string::npos)
            << params;
        EXPECT_NE(params.find("preview-format=yuv420sp"), std::string::npos);
    }
    EXPECT_EQ(M4VG_VTSetCameraIdNum(5, 0), M4ERR_PARAMETER);
    EXPECT_EQ(M4VG_VTSetCameraIdNum(2, 7), M4ERR_PARAMETER); // the front id is taken
    {
        Grabber g;
        ASSERT_EQ(g.start(0), M4NO_ERROR);
        std::vector<M4OSA_Char> text(4096);
        ASSERT_EQ(M4VG_VTGetCameraParam(g.vg, text.data()), M4NO_ERROR);
        EXPECT_NE(std::string(reinterpret_cast<const char*>(text.data())).find("video-input=2"),
            std::string::npos);
    }
    ASSERT_EQ(M4VG_VTSetCameraIdNum(1, 0), M4NO_ERROR);
}

// A camera that refuses its parameters fails the open, reported with the open event; a camera
// type that is none of the four connects the front camera and is refused then. A parameter
// from Java that the camera refuses gives the camera's status back.
TEST(GlueGrabber, ACameraThatRefusesItsParametersOrAnUnknownTypeFailsTheOpen)
{
    {
        vtandroid::Camera::setRefusesParameters(1, true); // the front camera
        Grabber g;
        const M4OSA_ERR e = g.start(0);
        vtandroid::Camera::setRefusesParameters(1, false);
        EXPECT_EQ(e, M4ERR_PARAMETER);
        EXPECT_EQ(g.seen(), std::vector<M4OSA_UInt32>{M4VG_kGrabOpened});
        EXPECT_EQ(g.results, std::vector<M4OSA_ERR>{M4ERR_PARAMETER});
    }
    {
        const M4OSA_UInt32 level = gVTInterfaceTraceLevel;
        gVTInterfaceTraceLevel = 3;
        zjx::testing::LogCapture log;
        Grabber g;
        const M4OSA_ERR e = g.start(7);
        gVTInterfaceTraceLevel = level;
        EXPECT_EQ(e, M4ERR_PARAMETER);
        EXPECT_EQ(g.results, std::vector<M4OSA_ERR>{M4ERR_PARAMETER});
        int connected = -1, refused = -1, i = 0;
        for (const auto& line : log.taken()) {
            if (line.message.find("M4VG: Real Front CameraID=1") != std::string::npos)
                connected = i;
            if (line.message.find("Invalid Camera ID") != std::string::npos)
                refused = i;
            ++i;
        }
        EXPECT_GE(connected, 0) << "the front camera is connected";
        EXPECT_GT(refused, connected) << "and the type refused afterwards";
    }
    Grabber g;
    ASSERT_EQ(g.start(0), M4NO_ERROR);
    vtandroid::Camera::setRefusesParameters(1, true);
    const M4OSA_ERR set = M4VG_VTSetCameraParam(g.vg, "zoom", "2");
    vtandroid::Camera::setRefusesParameters(1, false);
    EXPECT_EQ(set, static_cast<M4OSA_ERR>(vtandroid::Camera::kBadValue));
    EXPECT_EQ(M4VG_VTSetCameraParam(g.vg, "zoom", "2"), M4NO_ERROR);
}

// A camera whose frames come in the wrong size: none is taken, and the consumer keeps the last
// good picture.
TEST(GlueGrabber, FramesOfTheWrongSizeAreDroppedAndTheLastPictureKept)
{
    for (size_t size : {size_t{40000}, size_t{1000}}) {
        SCOPED_TRACE(size);
        Grabber g;
        ASSERT_EQ(g.start(0), M4NO_ERROR); // the front camera, id 1
        ASSERT_TRUE(zjx::testing::wait_until([&] { return M4VG_VTframesGrabbed(g.vg) >= 3; }));
        const M4OSA_UInt8 before = g.fresh()[0].pac_data[0];
        ASSERT_GE(before, 1);
        vtandroid::Camera::setFrameSize(1, size);
        const M4OSA_UInt32 grabbed = M4VG_VTframesGrabbed(g.vg);
        ASSERT_TRUE(
            zjx::testing::wait_until([&] { return M4VG_VTframesGrabbed(g.vg) >= grabbed + 3; }));
        M4VIFI_ImagePlane* p = nullptr;
        ASSERT_EQ(M4VG_VTasyncRequestNewFrame(g.vg, &p), M4NO_ERROR);
        const M4OSA_UInt8 after = p[0].pac_data[0];
        vtandroid::Camera::setFrameSize(1, vtandroid::Camera::kFrameSize);
        EXPECT_LE(after, before + 1); // at most the frame in flight when the fault began
        EXPECT_EQ(p[1].pac_data[0], 128);
    }
}

// The camera switched while the preview runs: the old camera is released, the picture goes
// black, and the new one's frames come at once and wake the consumer.
TEST(GlueGrabber, ASwitchedCameraDeliversAtOnce)
{
    Grabber g;
    EXPECT_EQ(M4VG_VTSetCameraId(g.vg, 1), M4ERR_PARAMETER); // no viewfinder yet
    int handle = vtandroid::Surface::create();
    auto surface = vtandroid::Surface::fromHandle(handle);
    ASSERT_EQ(M4VG_VTsetSurface(g.vg, surface), M4NO_ERROR);
    ASSERT_EQ(g.start(0), M4NO_ERROR);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return M4VG_VTframesGrabbed(g.vg) >= 5; }));
    EXPECT_EQ(M4VG_VTSetCameraId(g.vg, 4), M4ERR_PARAMETER);
    const size_t posted = surface->framesPosted();
    ASSERT_EQ(M4VG_VTSetCameraId(g.vg, 1), M4NO_ERROR);
    EXPECT_LT(M4VG_VTframesGrabbed(g.vg), 5u); // a new camera, counting from its start
    ASSERT_TRUE(zjx::testing::wait_until([&] { return surface->framesPosted() >= posted + 2; }));
    M4VIFI_ImagePlane* p = g.fresh();
    EXPECT_EQ(p[0].pac_data[0], p[0].pac_data[176 * 144 - 1]);
    EXPECT_EQ(p[2].pac_data[0], 128);
    vtandroid::Surface::destroy(handle);
}

// A microphone grabber over an input file whose byte i is i % 251, its recorder giving `read`
// bytes per callback; the test runs the recorder's callback itself.
struct Microphone {
    zjx::testing::ScratchDir dir;
    M4OSA_Context ag = nullptr;
    std::vector<M4OSA_UInt32> events;
    size_t taken = 0; // bytes handed out so far, to check what comes next

    static M4OSA_ERR status(M4OSA_Context user, M4OSA_ERR, M4OSA_UInt32 event)
    {
        static_cast<Microphone*>(user)->events.push_back(event);
        return M4NO_ERROR;
    }
    explicit Microphone(size_t read, size_t fileSize = 4096, const std::string& path = "")
    {
        std::string pcm(fileSize, '\0');
        for (size_t i = 0; i < fileSize; ++i)
            pcm[i] = static_cast<char>(i % 251);
        const std::string in = path.empty() ? dir.write("mic.pcm", pcm) : path;
        setenv("VT_AUDIO_IN", in.c_str(), 1);
        setenv("VT_AUDIO_IN_READ", std::to_string(read).c_str(), 1);
        EXPECT_EQ(M4AG_VTinitAudioGrab(&ag), M4NO_ERROR);
        unsetenv("VT_AUDIO_IN");
        unsetenv("VT_AUDIO_IN_READ");
        EXPECT_EQ(M4AG_VTsetAudioGrabCallBack(ag, this, status), M4NO_ERROR);
    }
    ~Microphone() { EXPECT_EQ(M4AG_VTcleanUpAudioGrab(ag), M4NO_ERROR); }
    M4OSA_ERR open(M4OSA_UInt32 format = 1)
    {
        M4AG_OpenConfig config{format, 8};
        return M4AG_VTasyncOpenAudioGrab(ag, &config, nullptr);
    }
    void recorded(int callbacks)
    {
        for (int i = 0; i < callbacks; ++i)
            ASSERT_EQ(M4CB_AudioBuffer(0, ag, nullptr), M4NO_ERROR);
    }
    // One chunk: M4NO_ERROR with 320 bytes that continue the file where the last chunk ended.
    M4OSA_ERR chunk()
    {
        M4OSA_UInt32 size = 99;
        M4OSA_UInt8* data = nullptr;
        const M4OSA_ERR e = M4AG_VTgetAudioDataChunk(ag, &size, &data);
        if (e != M4NO_ERROR) {
            EXPECT_EQ(size, 0u);
            return e;
        }
        EXPECT_EQ(size, 320u);
        for (size_t i = 0; i < size; ++i)
            if (data[i] != (taken + i) % 251) {
                ADD_FAILURE() << "chunk byte " << taken + i << " is " << int(data[i]);
                break;
            }
        taken += size;
        return e;
    }
};

// Chunks are 320 bytes whatever the grab frame size, given only once 320 bytes are waiting and
// in the order recorded.
TEST(GlueMicrophone, ChunksComeOnceTheirBytesHaveBeenRecorded)
{
    struct Case {
        size_t read;
        int callbacks;
        int chunks;
    };
    for (const Case& c : {Case{300, 1, 0}, Case{320, 2, 2}, Case{240, 3, 2}, Case{4096, 1, 12}}) {
        SCOPED_TRACE("read " + std::to_string(c.read) + " x" + std::to_string(c.callbacks));
        Microphone m(c.read);
        ASSERT_EQ(m.open(), M4NO_ERROR);
        ASSERT_EQ(M4AG_VTsetGrabFrameSize(m.ag, 480), M4NO_ERROR);
        EXPECT_EQ(m.chunk(), M4WAR_AG_NO_DATA);
        m.recorded(c.callbacks);
        for (int i = 0; i < c.chunks; ++i)
            ASSERT_EQ(m.chunk(), M4NO_ERROR) << "chunk " << i;
        EXPECT_EQ(m.chunk(), M4WAR_AG_NO_DATA);
        ASSERT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR);
    }
}

// Recording and taking for longer than the 25.6 s ring: chunks that straddle its end come out
// whole and in order.
TEST(GlueMicrophone, ChunksAcrossTheRingsEndComeOutWholeAndInOrder)
{
    Microphone m(300, 450000);
    ASSERT_EQ(m.open(), M4NO_ERROR);
    for (int i = 0; i < 1480; ++i) {
        m.recorded(1);
        while (m.chunk() == M4NO_ERROR) { }
    }
    EXPECT_GT(m.taken, 409600u + 320u);
    ASSERT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR);
}

// A flush drops what was recorded before it: nothing until 320 new bytes, then those.
TEST(GlueMicrophone, AFlushDropsWhatWasRecordedBefore)
{
    Microphone m(320);
    ASSERT_EQ(m.open(), M4NO_ERROR);
    m.recorded(3);
    ASSERT_EQ(m.chunk(), M4NO_ERROR);
    ASSERT_EQ(M4AG_VTflushAudioData(m.ag), M4NO_ERROR);
    EXPECT_EQ(m.chunk(), M4WAR_AG_NO_DATA);
    m.taken = 3 * 320; // the next chunk is the fourth recorded
    m.recorded(1);
    EXPECT_EQ(m.chunk(), M4NO_ERROR);
    EXPECT_EQ(m.chunk(), M4WAR_AG_NO_DATA);
    ASSERT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR);
}

// The grabber's life on a real recorder thread: its status events in order, each operation
// refused outside its states, and a recorder that cannot read its input reported by open.
TEST(GlueMicrophone, TheGrabbersLifeReportsEachStepAndRefusesOutOfTurn)
{
    {
        Microphone m(320, 64000);
        EXPECT_EQ(M4AG_VTasyncStartAudioRecord(m.ag), M4ERR_STATE);
        EXPECT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4ERR_STATE);
        EXPECT_EQ(m.open(2), M4AG_ERR_BAD_FORMAT);
        ASSERT_EQ(m.open(0), M4NO_ERROR);
        EXPECT_EQ(m.open(), M4ERR_STATE);
        EXPECT_EQ(M4AG_VTasyncStopAudioRecord(m.ag), M4ERR_STATE);
        ASSERT_EQ(M4AG_VTasyncStartAudioRecord(m.ag), M4NO_ERROR);
        EXPECT_EQ(M4AG_VTsetAudioGrabCallBack(m.ag, &m, Microphone::status), M4ERR_STATE);
        // The recorder's thread fills the ring at its own pace.
        ASSERT_TRUE(zjx::testing::wait_until([&] { return m.chunk() == M4NO_ERROR; }));
        ASSERT_EQ(M4AG_VTasyncStopAudioRecord(m.ag), M4NO_ERROR);
        EXPECT_EQ(M4AG_VTasyncStopAudioRecord(m.ag), M4NO_ERROR); // already stopped
        ASSERT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR);
        EXPECT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR); // already closed
        EXPECT_EQ(m.events,
            (std::vector<M4OSA_UInt32>{M4CB_kAudioGrabOpen, M4CB_kAudioGrabStart,
                M4CB_kAudioGrabStop, M4CB_kAudioGrabClose}));
        // Closed, it can be set up again.
        EXPECT_EQ(M4AG_VTsetAudioGrabCallBack(m.ag, &m, Microphone::status), M4NO_ERROR);
    }
    {
        zjx::testing::ScratchDir elsewhere;
        Microphone m(320, 0, elsewhere.file("missing.pcm"));
        EXPECT_NE(m.open(), M4NO_ERROR);
        EXPECT_EQ(m.events, (std::vector<M4OSA_UInt32>{M4CB_kAudioGrabOpen}));
        EXPECT_EQ(M4AG_VTasyncCloseAudioGrab(m.ag), M4NO_ERROR); // open all the same
    }
}

// A loudspeaker presenter writing to a file of its own; frame n of a test is 320 bytes of n.
struct Speaker {
    zjx::testing::ScratchDir dir;
    std::string out = dir.file("speaker.pcm");
    M4OSA_Context ap = nullptr;

    explicit Speaker(const std::string& path = "")
    {
        const std::string target = path.empty() ? out : path;
        setenv("VT_AUDIO_OUT", target.c_str(), 1);
        EXPECT_EQ(M4AP_VTinitAudioPresenter(&ap), M4NO_ERROR);
        unsetenv("VT_AUDIO_OUT");
    }
    ~Speaker()
    {
        (void)M4AP_VTstop(ap);  // any state: the presenter stops
        (void)M4AP_VTclose(ap); // refused when never opened
        EXPECT_EQ(M4AP_VTcleanUp(ap), M4NO_ERROR);
    }
    M4OSA_ERR store(uint8_t n)
    {
        std::vector<uint8_t> frame(320, n);
        return M4AP_VTstoreData(ap, frame.data(), 320);
    }
    // The first byte of every 320-byte frame played so far.
    std::vector<int> played() const
    {
        std::ifstream f(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        std::vector<int> frames;
        for (size_t i = 0; i + 320 <= bytes.size(); i += 320) {
            for (size_t k = 1; k < 320; ++k)
                if (bytes[i + k] != bytes[i])
                    return {-1}; // a frame made of two
            frames.push_back(static_cast<uint8_t>(bytes[i]));
        }
        return frames;
    }
};

// Playback starts once 200 ms are queued: nine stores play nothing, the tenth plays the start's
// silence and the first nine frames at once and leaves the tenth queued, and from then on each
// store plays the oldest frame.
// A loudspeaker whose output stalls (a pipe its reader never empties): storing goes on without
// blocking, what does not fit is dropped, and once the reader drains the pipe playback resumes.
TEST(GlueSpeaker, AStalledLoudspeakerDoesNotBlockTheStores)
{
    zjx::testing::ScratchDir dir;
    const std::string fifo = dir.file("speaker.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Speaker s(fifo);
    ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    // 40 s of audio against a pipe of well under that: stores on a thread of their own, so a
    // blocked write shows as a missed deadline, and the pipe is drained to free it.
    std::atomic<bool> done{false};
    std::thread stores([&] {
        for (int n = 0; n < 2000; ++n)
            EXPECT_EQ(s.store(static_cast<uint8_t>(n)), M4NO_ERROR);
        done = true;
    });
    const bool finished = zjx::testing::wait_until([&] { return done.load(); });
    EXPECT_TRUE(finished) << "a store blocked on the stalled loudspeaker";
    std::vector<uint8_t> sink(65536);
    size_t drained = 0;
    while (!done) {
        const ssize_t n = read(reader, sink.data(), sink.size());
        drained += n > 0 ? size_t(n) : 0;
    }
    stores.join();
    while (true) {
        const ssize_t n = read(reader, sink.data(), sink.size());
        if (n <= 0)
            break;
        drained += size_t(n);
    }
    EXPECT_LT(drained, 2000u * 320); // the pipe held only part of it
    EXPECT_GT(drained, 0u);
    // Drained, the pipe takes the next frame whole.
    ASSERT_EQ(s.store(7), M4NO_ERROR);
    EXPECT_EQ(read(reader, sink.data(), sink.size()), 320);
    close(reader);
}

TEST(GlueSpeaker, PlaybackStartsWithTwoHundredMillisecondsQueuedThenOneFramePerStore)
{
    Speaker s;
    ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    for (uint8_t n = 1; n <= 9; ++n)
        ASSERT_EQ(s.store(n), M4NO_ERROR);
    EXPECT_EQ(M4AP_VTbytesPlayed(s.ap), 0u);
    ASSERT_EQ(s.store(10), M4NO_ERROR);
    EXPECT_EQ(M4AP_VTbytesPlayed(s.ap), 3200u);
    EXPECT_EQ(s.played(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_EQ(s.store(11), M4NO_ERROR);
    ASSERT_EQ(s.store(12), M4NO_ERROR);
    EXPECT_EQ(s.played(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

    // A stop while playing empties the ring: after a new start the silence frame leads again
    // and ten more stores are needed.
    ASSERT_EQ(M4AP_VTstop(s.ap), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    for (uint8_t n = 20; n < 29; ++n)
        ASSERT_EQ(s.store(n), M4NO_ERROR);
    EXPECT_EQ(M4AP_VTbytesPlayed(s.ap), 12u * 320);
    ASSERT_EQ(s.store(29), M4NO_ERROR);
    const std::vector<int> all = s.played();
    EXPECT_EQ(std::vector<int>(all.begin() + 12, all.end()),
        (std::vector<int>{0, 20, 21, 22, 23, 24, 25, 26, 27, 28}));
}

// A stop before playback started keeps what is queued; the next start puts its silence frame
// behind it.
TEST(GlueSpeaker, AStopBeforePlaybackKeepsTheQueuedFrames)
{
    Speaker s;
    ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    ASSERT_EQ(s.store(1), M4NO_ERROR);
    ASSERT_EQ(s.store(2), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstop(s.ap), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    for (uint8_t n = 3; n <= 10; ++n)
        ASSERT_EQ(s.store(n), M4NO_ERROR);
    EXPECT_EQ(s.played(), (std::vector<int>{0, 1, 2, 0, 3, 4, 5, 6, 7, 8}));
}

// The presenter's states: each operation outside its states is refused and changes nothing it
// should not; a track that fails its check leaves the presenter closed.
TEST(GlueSpeaker, OperationsOutsideTheirStatesAreRefused)
{
    {
        Speaker s;
        EXPECT_EQ(M4AP_VTstart(s.ap), M4ERR_STATE); // never opened: still queues and moves on
        EXPECT_EQ(M4AP_VTclose(s.ap), M4ERR_STATE);
        EXPECT_EQ(M4AP_VTstop(s.ap), M4NO_ERROR);
        ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4ERR_STATE); // stopped, not closed
    }
    {
        Speaker s;
        ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
        EXPECT_EQ(M4AP_VTopen(s.ap, 0, 0), M4ERR_STATE);
        EXPECT_EQ(M4AP_VTcleanUp(s.ap), M4ERR_STATE); // ... but frees the presenter
        s.ap = nullptr;
        ASSERT_EQ(M4AP_VTinitAudioPresenter(&s.ap), M4NO_ERROR);
    }
    {
        zjx::testing::ScratchDir elsewhere;
        Speaker s(elsewhere.file("missing/speaker.pcm"));
        EXPECT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
        EXPECT_EQ(M4AP_VTstart(s.ap), M4ERR_STATE);
    }
}

// Stores faster than the track plays fill the ring: a frame that does not fit is dropped whole,
// what is queued is played in order, and playback goes on.
TEST(GlueSpeaker, AFullRingDropsTheNewFrameAndPlaysWhatIsQueued)
{
    Speaker s;
    ASSERT_EQ(M4AP_VTopen(s.ap, 0, 0), M4NO_ERROR);
    ASSERT_EQ(M4AP_VTstart(s.ap), M4NO_ERROR);
    // Blocks of 100 frames (2 s) into a ring of 1000 frames behind the start's silence: the
    // tenth does not fit and is dropped, the eleventh fits once priming has taken ten frames.
    for (uint8_t n = 1; n <= 11; ++n) {
        std::vector<uint8_t> block(320 * 100, n);
        ASSERT_EQ(M4AP_VTstoreData(s.ap, block.data(), static_cast<M4OSA_UInt32>(block.size())),
            M4NO_ERROR);
    }
    // Stores of nothing play what is queued, then silence.
    for (int i = 0; i < 1005; ++i)
        ASSERT_EQ(M4AP_VTstoreData(s.ap, nullptr, 0), M4NO_ERROR);
    std::vector<int> expected{0};
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
        expected.insert(expected.end(), 100, n);
    const std::vector<int> played = s.played();
    ASSERT_GE(played.size(), expected.size());
    EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + static_cast<long>(expected.size())),
        expected);
    EXPECT_EQ(std::vector<int>(played.begin() + static_cast<long>(expected.size()), played.end()),
        std::vector<int>(played.size() - expected.size(), 0));
}

} // namespace

// A frozen outgoing picture: the requests hand out the picture handed out last however many
// frames the camera delivers, until it is released, and are woken at the camera's pace.
TEST(GlueGrabber, AFrozenPictureIsHandedOutAgainUntilReleased)
{
    EXPECT_EQ(M4VG_VTsetFreezeOutgoingVideo(nullptr, 1), M4ERR_PARAMETER);
    Grabber g;
    ASSERT_EQ(g.start(0), M4NO_ERROR);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return M4VG_VTframesGrabbed(g.vg) >= 3; }));
    const M4OSA_UInt8 held = g.fresh()[0].pac_data[0];
    ASSERT_EQ(M4VG_VTsetFreezeOutgoingVideo(g.vg, 1), M4NO_ERROR);
    const M4OSA_UInt32 grabbed = M4VG_VTframesGrabbed(g.vg);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return M4VG_VTframesGrabbed(g.vg) >= grabbed + 3; }));
    M4VIFI_ImagePlane* p = nullptr;
    // Each request while frozen is still woken by the camera's next frame: the consumer asks
    // for the next picture only once woken, and a stop of the camera waits for it.
    for (int i = 0; i < 3; ++i) {
        const int before = g.ready;
        ASSERT_EQ(M4VG_VTasyncRequestNewFrame(g.vg, &p), M4NO_ERROR);
        EXPECT_EQ(p[0].pac_data[0], held);
        EXPECT_EQ(p[0].pac_data[176 * 144 - 1], held);
        ASSERT_TRUE(zjx::testing::wait_until([&] { return g.ready > before; }))
            << "a frozen request is never woken";
    }
    ASSERT_EQ(M4VG_VTsetFreezeOutgoingVideo(g.vg, 0), M4NO_ERROR);
    EXPECT_NE(g.fresh()[0].pac_data[0], held) << "live again";
}
