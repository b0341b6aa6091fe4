// The V4L2 media entity against the simulated camera: what each operation asks the node and
// what it makes of the answer, including refused requests and odd driver answers.
#include <gtest/gtest.h>

#include "entities_camera.h"
#include <linux/videodev2.h>

#include "hal_ent_v4l2.h"

namespace {

hat_iface* self() { return &haes_media_v4l2_ops.head; }

class MediaV4l2 : public ::testing::Test {
protected:
    int open_video(const std::string& extra)
    {
        camera_.describe(std::string("device ") + entities_camera::kVideo
            + "\ncard omap3isp/v4l2/none/none\npixfmt YUYV UYVY NV12\nformat YUYV 640 480\n"
              "framesize 640x480 1280x720 1304x980 2608x1960 320x240\n"
              "cropcap 0 0 2608 1960 8 8 2592 1944 1 1\nparm 1 15\n"
            + extra);
        int fd = camera_.open_node(entities_camera::kVideo);
        camera_.take_requests();
        return fd;
    }
    entities_camera camera_;
};

TEST_F(MediaV4l2, SetFormatSendsTwoBytesAPixelAndRoundsTheImageToPages)
{
    int fd = open_video("");
    uint32_t width = 100, height = 10, line = 0, image = 0;
    ASSERT_EQ(0,
        haes_media_v4l2_set_format(
            self(), fd, HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_YUYV, &width, &height, &line, &image));
    auto sent = camera_.take_requests("VIDIOC_S_FMT");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0],
        {"type=1", "pixfmt=YUYV", "w=100", "h=10", "bytesperline=200", "sizeimage=2000",
            "field=1"}))
        << sent[0];
    EXPECT_EQ(200u, line);
    EXPECT_EQ(4096u, image);
}

TEST_F(MediaV4l2, ZeroLineSizeStaysInSetFormatAndBecomesTwiceTheWidthInTryFormat)
{
    int fd = open_video("bytesperline zero\n");
    uint32_t width = 64, height = 4, line = 7, image = 7;
    ASSERT_EQ(0,
        haes_media_v4l2_set_format(self(), fd, 1, HAT_PIXFMT_UYVY, &width, &height, &line, &image));
    EXPECT_EQ(0u, line);
    width = 64, height = 4;
    ASSERT_EQ(0,
        haes_media_v4l2_try_format(self(), fd, 1, HAT_PIXFMT_UYVY, &width, &height, &line, &image));
    EXPECT_EQ(128u, line);
    EXPECT_EQ(512u, image);
}

// A question goes out without sizes; when the driver refuses it (a Bayer format the node does
// not list), the question's width, height and line size read 0 while a refused change leaves
// every output as it was.
TEST_F(MediaV4l2, RefusedFormatRequestsAndWhatTheyLeaveBehind)
{
    using op
        = int (*)(hat_iface*, int, uint32_t, uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
    struct Case {
        const char* request;
        op operation;
        const char* sizes_sent;
        uint32_t width, height, line, image; // after the refusal
    } cases[] = {
        {"VIDIOC_S_FMT", haes_media_v4l2_set_format, "bytesperline=128 sizeimage=512", 64, 4, 7, 7},
        {"VIDIOC_TRY_FMT", haes_media_v4l2_try_format, "bytesperline=0 sizeimage=0", 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        int fd = open_video("");
        uint32_t width = 64, height = 4, line = 7, image = 7;
        EXPECT_EQ(
            -1, c.operation(self(), fd, 1, HAT_PIXFMT_SGRBG10, &width, &height, &line, &image));
        auto sent = camera_.take_requests(c.request);
        ASSERT_EQ(1u, sent.size());
        EXPECT_NE(sent[0].find(c.sizes_sent), std::string::npos) << sent[0];
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(c.image, image);
    }
}

TEST_F(MediaV4l2, FormatsWithoutACodeAreRefusedWithoutARequest)
{
    int fd = open_video("");
    uint32_t width = 64, height = 4, line = 0, image = 0;
    hat_rect sizes[2];
    for (uint32_t pixfmt : {0u, 11u, 0xFFFFFFFFu}) {
        EXPECT_EQ(
            -1, haes_media_v4l2_set_format(self(), fd, 1, pixfmt, &width, &height, &line, &image));
        EXPECT_EQ(
            -1, haes_media_v4l2_try_format(self(), fd, 1, pixfmt, &width, &height, &line, &image));
        EXPECT_EQ(-1, haes_media_v4l2_enumerate_resolutions(self(), fd, pixfmt, 2, sizes));
    }
    EXPECT_TRUE(camera_.take_requests().empty());
}

TEST_F(MediaV4l2, DriverFormatWithoutAHalCodeFailsGetFormat)
{
    int fd = open_video("format NV12 320 240\n");
    uint32_t pixfmt = 99, width = 5, height = 5, line = 5, image = 5;
    EXPECT_EQ(
        -1, haes_media_v4l2_get_format(self(), fd, 1, &pixfmt, &width, &height, &line, &image));
    EXPECT_EQ(0u, pixfmt);
    EXPECT_EQ(5u, width); // not written
}

TEST_F(MediaV4l2, RefusedGetFormatClearsEveryOutput)
{
    int fd = open_video("fail VIDIOC_G_FMT EIO\n");
    uint32_t pixfmt = 9, width = 5, height = 5, line = 5, image = 5;
    EXPECT_NE(
        0, haes_media_v4l2_get_format(self(), fd, 1, &pixfmt, &width, &height, &line, &image));
    EXPECT_EQ(0u, pixfmt + width + height + line + image);
}

TEST_F(MediaV4l2, FramePeriodZeroFromTheDriverReadsAsOneThirtieth)
{
    int fd = open_video("parm 0 0\n");
    hat_fract period = {7, 7};
    EXPECT_EQ(0, haes_media_v4l2_get_framerate(self(), fd, 1, &period));
    EXPECT_EQ(1, period.numerator);
    EXPECT_EQ(30, period.denominator);
}

TEST_F(MediaV4l2, SetFramerateReadsThenWritesTheHighQualityPeriod)
{
    int fd = open_video("");
    hat_fract period = {1, 24};
    ASSERT_EQ(0, haes_media_v4l2_set_framerate(self(), fd, 1, &period));
    auto sent = camera_.take_requests("PARM");
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("VIDIOC_G_PARM"));
    EXPECT_TRUE(has_fields(
        sent[1], {"capability=0x1000", "capturemode=1", "numerator=1", "denominator=24"}))
        << sent[1];
    hat_fract read = {};
    ASSERT_EQ(0, haes_media_v4l2_get_framerate(self(), fd, 1, &read));
    EXPECT_EQ(24, read.denominator);
}

TEST_F(MediaV4l2, CropBoundsCropAndQueuePoints)
{
    int fd = open_video("");
    hat_rect bounds, defrect;
    hat_fract aspect;
    ASSERT_EQ(0,
        haes_media_v4l2_query_bounds(
            self(), fd, HAT_OBJECT_POINT_OUTPUT, &bounds, &defrect, &aspect));
    EXPECT_EQ(2608, bounds.width);
    EXPECT_EQ(8, defrect.left);
    EXPECT_EQ(1944, defrect.height);
    EXPECT_EQ(1, aspect.denominator);
    hat_rect crop = {4, 6, 1280, 720}, back = {};
    ASSERT_EQ(0, haes_media_v4l2_set_crop(self(), fd, 1, &crop));
    ASSERT_EQ(0, haes_media_v4l2_get_crop(self(), fd, 1, &back));
    EXPECT_EQ(0, memcmp(&crop, &back, sizeof crop));
    // A queue point outside 0..2 sends buffer type 0, which the driver refuses; outputs stay cleared.
    back = {1, 1, 1, 1};
    EXPECT_NE(0, haes_media_v4l2_get_crop(self(), fd, 7, &back));
    EXPECT_EQ(0, back.width);
    EXPECT_NE(0, haes_media_v4l2_query_bounds(self(), fd, 7, &bounds, &defrect, &aspect));
    EXPECT_EQ(0, bounds.width);
    EXPECT_EQ(-1, haes_media_v4l2_query_bounds(self(), fd, 1, nullptr, &defrect, &aspect));
}

TEST_F(MediaV4l2, EnumerationsCountWhatTheDriverLists)
{
    int fd = open_video("");
    uint32_t formats[8] = {};
    EXPECT_EQ(-1, haes_media_v4l2_enumerate_pix_fmt(self(), fd, 1, 0, formats));
    EXPECT_TRUE(camera_.take_requests().empty());
    ASSERT_EQ(3, haes_media_v4l2_enumerate_pix_fmt(self(), fd, 1, 8, formats));
    EXPECT_EQ(HAT_PIXFMT_YUYV, formats[0]);
    EXPECT_EQ(HAT_PIXFMT_UYVY, formats[1]);
    EXPECT_EQ(0u, formats[2]); // NV12 has no HAL code but still counts
    hat_rect sizes[5];
    EXPECT_EQ(3, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_YUYV, 3, sizes));
    EXPECT_EQ(1280, sizes[1].width);
    EXPECT_EQ(5, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_YUYV, 5, sizes));
    EXPECT_EQ(5, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_YUYV, 8, sizes));
    EXPECT_EQ(-1, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_YUYV, 0, sizes));
    EXPECT_EQ(-1, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_SBGGR8, 5, sizes));
}

TEST_F(MediaV4l2, SteppedFrameSizesAreNotDiscrete)
{
    int fd = open_video("framesize stepwise\n");
    hat_rect sizes[5];
    EXPECT_EQ(-1, haes_media_v4l2_enumerate_resolutions(self(), fd, HAT_PIXFMT_YUYV, 5, sizes));
}

TEST_F(MediaV4l2, CardNameIsCopiedAndCutToTheBuffer)
{
    int fd = open_video("");
    char name[64];
    ASSERT_EQ(0, haes_media_v4l2_query_capabilities(self(), fd, name, sizeof name));
    EXPECT_STREQ("omap3isp/v4l2/none/none", name);
    char small[9];
    ASSERT_EQ(0, haes_media_v4l2_query_capabilities(self(), fd, small, sizeof small));
    EXPECT_STREQ("omap3isp", small);
}

TEST_F(MediaV4l2, NodeWithoutStreamingStillAnswers)
{
    int fd = open_video("caps 0x1\n");
    char name[64] = "untouched";
    EXPECT_EQ(0, haes_media_v4l2_query_capabilities(self(), fd, name, sizeof name));
    EXPECT_STREQ("omap3isp/v4l2/none/none", name);
}

TEST_F(MediaV4l2, ControlWalksStopAtTheFirstHardFailure)
{
    int fd = open_video(
        "control 0x980900 Brightness 1 0 255 1 128\ncontrol 0x980911 Exposure 1 1 1000 1 100\n"
        "control 0x8000000 Private 1 0 1 1 0\n");
    EXPECT_EQ(0, haes_media_v4l2_list_controls(self(), fd));
    auto walked = camera_.take_requests("VIDIOC_QUERYCTRL");
    // Every user id up to 0x980925, then the private ids until the first unknown one.
    EXPECT_EQ(0x26u + 2u, walked.size());
    EXPECT_EQ(0, haes_media_v4l2_query_controls(self(), fd));
    // Four found (the camera's nodes also carry the previewer's contrast), then the end.
    EXPECT_EQ(5u, camera_.take_requests("VIDIOC_QUERYCTRL").size());
}

TEST_F(MediaV4l2, ListControlsEndsOnAnErrorOtherThanInvalid)
{
    int fd = open_video("fail VIDIOC_QUERYCTRL EIO\n");
    EXPECT_EQ(0, haes_media_v4l2_list_controls(self(), fd));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_QUERYCTRL").size());
}

} // namespace

namespace {

// The buffer entity streams the caller's buffers through the node.
class BufferV4l2 : public MediaV4l2 {
protected:
    hat_iface* buffers() { return &haes_buf_v4l2_ops.head; }
};

TEST_F(BufferV4l2, QueueStreamDequeue)
{
    int fd = open_video("");
    ASSERT_EQ(0, haes_buf_v4l2_negotiate(buffers(), fd, 1, 2));
    uint8_t frames[2][64];
    ASSERT_EQ(0, haes_buf_v4l2_queue(buffers(), fd, 1, 0, sizeof frames[0], frames[0]));
    ASSERT_EQ(0, haes_buf_v4l2_queue(buffers(), fd, 1, 1, sizeof frames[1], frames[1]));
    uint32_t index = 7;
    EXPECT_NE(0, haes_buf_v4l2_dequeue(buffers(), fd, 1, &index)); // nothing filled yet
    EXPECT_EQ(UINT32_MAX, index);
    ASSERT_EQ(0, haes_buf_v4l2_start(buffers(), fd, 1));
    ASSERT_TRUE(camera_.raise("frame"));
    ASSERT_EQ(0, haes_buf_v4l2_wait(buffers(), fd, 1)); // a filled buffer makes the node readable
    ASSERT_EQ(0, haes_buf_v4l2_dequeue(buffers(), fd, 1, &index));
    EXPECT_EQ(0u, index);
    uint32_t length = 0, flags = 0;
    ASSERT_EQ(0, haes_buf_v4l2_status(buffers(), fd, 1, 1, nullptr, &length, &flags));
    EXPECT_EQ(64u, length);
    EXPECT_NE(0u, flags & V4L2_BUF_FLAG_QUEUED);
    length = 5;
    EXPECT_NE(0, haes_buf_v4l2_status(buffers(), fd, 1, 9, nullptr, &length, &flags));
    EXPECT_EQ(5u, length); // untouched after a refusal
    ASSERT_EQ(0, haes_buf_v4l2_stop(buffers(), fd, 1));
    EXPECT_EQ(0, haes_buf_v4l2_negotiate(buffers(), fd, 1, 0)); // releasing the buffers
    EXPECT_NE(0, haes_buf_v4l2_start(buffers(), fd, 7));        // buffer type 0
    auto sent = camera_.take_requests("VIDIOC_QBUF");
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(has_fields(sent[1], {"index=1", "type=1", "memory=2", "length=64"})) << sent[1];
}

} // namespace
