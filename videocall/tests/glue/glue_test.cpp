// The platform glue: the presenter's colour conversion against the BT.601 studio-range
// values of known colours and its size checks, a picture presented on the remote surface and
// captured back, and the camera grabber's preview reaching the preview surface and the local
// frame capture.
#include <gtest/gtest.h>

#include <vector>

#include "M4VT_Glue.h"
#include "vtandroid/vtandroid.h"
#include "zjx/testing/wait.h"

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

TEST(GluePresenter, APresentedPictureReachesTheRemoteSurfaceAndTheCapture)
{
    M4OSA_Context vp = nullptr;
    ASSERT_EQ(M4VP_VTinitVideoPresenter(&vp), M4NO_ERROR);
    int handle = vtandroid::Surface::create();
    ASSERT_EQ(M4VP_setSurface(vp, vtandroid::Surface::fromHandle(handle)), M4NO_ERROR);
    Picture red(176, 144, 81, 90, 240);
    EXPECT_EQ(M4VP_VTpresent(vp, red.planes), M4ERR_STATE); // no output plane yet
    ASSERT_EQ(M4VP_VTsetOutputFilter(vp, M4VIFI_YUV420toRGB565, nullptr), M4NO_ERROR);
    ASSERT_EQ(M4VP_VTsetVideoInfo(vp, 176, 144, 2, 352), M4NO_ERROR);
    ASSERT_EQ(M4VP_VTprepareOutputPlane(vp), M4NO_ERROR);
    ASSERT_EQ(M4VP_VTpresent(vp, red.planes), M4NO_ERROR);
    auto surface = vtandroid::Surface::fromHandle(handle);
    EXPECT_EQ(surface->framesPosted(), 1u);
    std::vector<uint8_t> shown = surface->lastFrame();
    ASSERT_EQ(shown.size(), static_cast<size_t>(M4VT_REMOTE_FRAME_SIZE));
    std::vector<uint8_t> captured(M4VT_REMOTE_FRAME_SIZE);
    ASSERT_EQ(M4VP_VTcaptureRemoteFrame(vp, captured.data()), M4NO_ERROR);
    EXPECT_EQ(captured, shown);
    EXPECT_NEAR(pixel(captured, 1000) >> 11, 31, 1);
    EXPECT_EQ(M4VP_VTfreeOutputPlane(vp), M4NO_ERROR);
    EXPECT_EQ(M4VP_VTcleanUp(vp), M4NO_ERROR);
    vtandroid::Surface::destroy(handle);
}

TEST(GlueGrabber, ThePreviewReachesThePreviewSurfaceAndTheLocalCapture)
{
    M4OSA_Context vg = nullptr;
    ASSERT_EQ(M4VG_VTinitVideoGrab(&vg), M4NO_ERROR);
    EXPECT_EQ(M4VG_VTSetCameraId(vg, 4), M4ERR_PARAMETER);
    ASSERT_EQ(M4VG_VTSetCameraId(vg, 1), M4NO_ERROR);
    int handle = vtandroid::Surface::create();
    ASSERT_EQ(M4VG_VTsetSurface(vg, vtandroid::Surface::fromHandle(handle)), M4NO_ERROR);
    ASSERT_EQ(M4VG_VTstartPreview(vg), M4NO_ERROR);
    auto surface = vtandroid::Surface::fromHandle(handle);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return surface->framesPosted() >= 3; }));
    ASSERT_EQ(M4VG_VTstopPreview(vg), M4NO_ERROR);
    // The capture is the last frame the camera delivered: its luma is the frame's number.
    std::vector<uint8_t> frame(M4VT_LOCAL_FRAME_SIZE);
    ASSERT_EQ(M4VG_VTcaptureLocalFrame(vg, frame.data()), M4NO_ERROR);
    EXPECT_EQ(frame[0], surface->lastFrame()[0]);
    EXPECT_EQ(frame[176 * 144], 128); // chroma
    EXPECT_EQ(M4VG_VTcleanUpVideoGrab(vg), M4NO_ERROR);
    vtandroid::Surface::destroy(handle);
}

} // namespace
