// The zoom's crop requests on the simulated camera node: a centred zoom and a centred grow
// whose 32-bit arithmetic wraps as it did on the phone, and crops the camera refuses, each
// announced on standard output; a refused zoom keeps the crop it was given, a refused grow
// holds the crop the camera reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "camprobe_zoom.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(utlzoom, "utlzoom", "Utilities - Zoom", 0x7);

namespace {

struct zoom_case {
    const char* name;
    bool grow;      // zoom_process, else zoom_scale
    bool refuse;    // the camera refuses every crop it is given
    int32_t in[4];  // left, top, width, height
    int32_t amount; // the percentage, or the step in pixels
    int result;
    int32_t out[4];
    const char* printed;
};
void PrintTo(const zoom_case& c, std::ostream* os) { *os << c.name; }

class CamprobeZoom : public ::testing::TestWithParam<zoom_case> { };

// The camera's crop bounds are 320 x 246 and its crop {0, 3, 320, 240}.
TEST_P(CamprobeZoom, SetsTheCropItsRuleMakes)
{
    const zoom_case& c = GetParam();
    std::ofstream(getenv("ZOOM_CAMERA_CONF"))
        << "device /dev/video5\ncard omap3isp/imx072/none/none\nformat UYVY 640 480\n"
           "cropcap 0 0 320 246\ncrop 0 3 320 240\n"
        << (c.refuse ? "fail VIDIOC_S_CROP EINVAL\n" : "");
    int fd = open("/dev/video5", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int32_t r[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    testing::internal::CaptureStdout();
    int result = c.grow ? camprobe::zoom_process(fd, &r[0], &r[1], &r[2], &r[3], 320, 246, c.amount)
                        : camprobe::zoom_scale(fd, &r[0], &r[1], &r[2], &r[3], c.amount);
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    close(fd);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.printed, printed);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.out[i], r[i]) << "left, top, width, height: " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, CamprobeZoom,
    ::testing::Values(
        // 90 x 30000000 passes 2^31: -1594967296 / 100 = -15949672 (toward zero), and the left
        // grows by half of 30000000 + 15949672.
        zoom_case{"ScaleProductWraps", false, false, {0, 0, 30000000, 3}, 90, 0,
            {22974836, 0, -15949672, 2}, ""},
        // 2147483640 + 16 wraps to -2147483640; 320 + 2147483640 wraps to -2147483336, shifted
        // right by 1 (rounding down).
        zoom_case{"GrowWidthWraps", true, false, {0, 0, 2147483640, 100}, 16, 0,
            {-1073741668, 65, -2147483640, 116}, ""},
        // {20, 15, 180, 90} refused: the crop given stays.
        zoom_case{"RefusedScaleKeepsItsCrop", false, true, {10, 10, 200, 100}, 90, -1,
            {10, 10, 200, 100},
            "[zoom_set]: ERROR VIDIOC_S_CROP failed\n"
            "[zoom_scale]: ERROR setcrop_video_capture failed\n"},
        // {52, 65, 216, 116} refused: the camera's crop comes back.
        zoom_case{"RefusedGrowHoldsTheCamerasCrop", true, true, {7, 7, 200, 100}, 16, -1,
            {0, 3, 320, 240},
            "[zoom_set]: ERROR VIDIOC_S_CROP failed\n"
            "[zoom_process]: ERROR setcrop_video_capture failed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
