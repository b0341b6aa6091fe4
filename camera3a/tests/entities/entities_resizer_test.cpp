// Public buffer and flash operations and the resizer and previewer-resizer entities on the
// simulated camera: buffers streamed through the V4L2 node, the still-capture library's resize
// step through the HAL with the frame checked against a numpy reference of the simulated
// driver's filter, the previewer-resizer's run counting, and the flash set up and fired.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "entities_camera.h"
#include "hal_buffer.h"
#include "hal_ent_resizer.h"
#include "hal_flash.h"
#include "hal_ipipe.h"
#include "hal_ipipe_ctrl.h"
#include "hal_manager.h"
#include "zjx/testing/tools.h"

namespace {

// The text ends with a newline so that bind can append a second device to it. The control ids are
// the ones the flash test looks for, and the Timeout line's 500000 is the maximum it reads back.
const char* const kVideo = "device /dev/video0\ncard omap3isp/imx072/dw9716/rt8515\n"
                           "format UYVY 640 480\n"
                           "control 0x9a0912 Strobe 2 0 1 1 0\n"
                           "control 0x9a0913 Timeout 1 0 500000 1 100000\n"
                           "control 0x9a0914 Flash 1 0 100 1 0\n"
                           "control 0x9a0915 Torch 1 0 100 1 0\n"
                           "control 0x9a0916 Indicator 1 0 100 1 0\n";

// A line counts once however often the word occurs in it, as each comparison adds 0 or 1.
size_t count_lines(const std::vector<std::string>& lines, const std::string& word)
{
    size_t n = 0;
    for (const std::string& l : lines)
        n += l.find(word) != std::string::npos;
    return n;
}

// Binding is a call and not part of SetUp because the tests need different nodes and cards.
// TearDown destroys the manager only if one was made, so a test may also build its own pipe in
// `hal_`.
class HalMemory : public ::testing::Test {
protected:
    // Pipe 0: the resizer node (`kind`: "rsz" or "prv2rsz") for the memory source, the resizer
    // and the memory destination (or the camera node for source and destination, with
    // `camera_memory`), and the camera node's flash.
    void bind(const std::string& kind, const std::string& card = "omap3/resizer//",
        bool camera_memory = false)
    {
        camera_.describe(
            std::string(kVideo) + "device /dev/video2\ncard " + card + "\nresizer " + kind + "\n");
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
        // The flash has no node path of its own; it is attached to the video subdevice, which is
        // therefore configured first.
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_FLASH, HAT_SUBDEV_VIDEO, nullptr, 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_RESIZER, 0, "/dev/video2", 0));
        // `camera_memory` moves only the two memory objects to the camera node; the resizer object
        // stays on /dev/video2, so the lookup of its media table below works for both layouts.
        hat_ipipe_object_cfg list[] = {
            {HAT_IPIPE_OBJECT_MEMORY_SRC, camera_memory ? HAT_SUBDEV_VIDEO : HAT_SUBDEV_RESIZER, 0},
            {HAT_IPIPE_OBJECT_RESIZER, HAT_SUBDEV_RESIZER, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, camera_memory ? HAT_SUBDEV_VIDEO : HAT_SUBDEV_RESIZER, 0},
            {HAT_IPIPE_OBJECT_FLASH, HAT_SUBDEV_FLASH, 0}};
        ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 4, list));
        ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
        // The descriptor and the table belong to the enabled pipe, so the lookup has to follow
        // hai_ipipe_enable. The fixture does not close the descriptor itself; it only destroys the
        // manager.
        hat_iface* table = nullptr;
        ASSERT_EQ(0,
            haip_ipipe_get_devctx(
                hal_, 0, HAT_IPIPE_OBJECT_RESIZER, HAT_ENTITY_MEDIA, &rsz_fd_, nullptr, &table));
        ASSERT_NE(nullptr, table);
        media_ = hat_iface_as<hat_iface_media>(table);
        // Drops what configuring and enabling sent, so the counts in the tests start from zero.
        camera_.take_requests();
    }
    void TearDown() override
    {
        if (hal_)
            (void)hai_manager_destroy(hal_);
    }

    // Width and height are copies, so a size adjusted by the entity is not seen by the caller;
    // only line length and image size are handed back, each if its pointer is given.
    int set_format(uint32_t point, uint32_t format, uint32_t w, uint32_t h,
        uint32_t* line = nullptr, uint32_t* size = nullptr)
    {
        uint32_t l = 0, s = 0;
        int result = media_->set_format(&media_->head, rsz_fd_, point, format, &w, &h, &l, &s);
        if (line)
            *line = l;
        if (size)
            *size = s;
        return result;
    }

    entities_camera camera_;
    hat_handle* hal_ = nullptr;
    hat_iface_media* media_ = nullptr;
    int rsz_fd_ = -1;
};

// Follows one still-capture resize from configuration to the finished frame: nothing is sent while
// the changes are held, release sends one request, and the engine runs once both memory points are
// started.
TEST_F(HalMemory, ResizeStepScalesTheWindowAsTheReferenceFilterDoes)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-numpy");
    bind("rsz");
    hat_iface* self = &media_->head;
    char id[32] = {};
    EXPECT_EQ(0, media_->query_capabilities(self, rsz_fd_, id, sizeof id));
    EXPECT_STREQ("/omap3/resizer//", id);
    uint32_t w, h, l, s;
    hat_rect window = {};
    // Both reads fail until a configuration has been accepted, since there is no result to report
    // before that.
    EXPECT_EQ(-1, media_->get_format(self, rsz_fd_, 1, nullptr, &w, &h, &l, &s)); // no result yet
    EXPECT_EQ(-1, media_->get_crop(self, rsz_fd_, 1, &window));

    // The still-capture library's order: hold, both formats, the window, release.
    ASSERT_EQ(0, media_->apply(self, rsz_fd_, 0));
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_INPUT, HAT_PIXFMT_UYVY, 64, 48));
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_UYVY, 100, 30));
    window = {8, 4, 48, 40};
    // The window lies in the input image (8 + 48 = 56 of 64 across, 4 + 40 = 44 of 48 down), but
    // it is set on the output point; the input point refuses it.
    EXPECT_EQ(-1, media_->set_crop(self, rsz_fd_, HAT_OBJECT_POINT_INPUT, &window));
    ASSERT_EQ(0, media_->set_crop(self, rsz_fd_, HAT_OBJECT_POINT_OUTPUT, &window));
    EXPECT_TRUE(camera_.take_requests("RSZ config").empty()) << "held back";
    ASSERT_EQ(0, media_->apply(self, rsz_fd_, 1));
    auto sent = camera_.take_requests("RSZ config");
    // The two formats and the window arrive together in a single request, so the driver is not
    // asked to accept a half-changed configuration.
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"in=64x48", "crop=8,4,48,40", "out=100x30"})) << sent[0];
    // Cleared first, so the values checked next can only come from the entity.
    window = {};
    ASSERT_EQ(0, media_->get_crop(self, rsz_fd_, HAT_OBJECT_POINT_OUTPUT, &window));
    EXPECT_EQ(8, window.left);
    EXPECT_EQ(48, window.width);
    uint32_t format = 0;
    ASSERT_EQ(
        0, media_->get_format(self, rsz_fd_, HAT_OBJECT_POINT_OUTPUT, &format, &w, &h, &l, &s));
    EXPECT_EQ(uint32_t(HAT_PIXFMT_UYVY), format);
    EXPECT_EQ(100u, w);
    EXPECT_EQ(224u, l); // the driver's pitch: 200 bytes rounded up to 32
    EXPECT_EQ(224u * 30, s);

    // An input line is 64 pixels of 2 bytes, 128 in all. The output takes the driver's size, 224 *
    // 30 = 6720 bytes, and is filled with 0xEE so that it does not start out looking like a frame
    // of zeros.
    std::vector<uint8_t> in(128 * 48), out(s, 0xEE);
    // The value depends on the position in the line and on the line number, so a wrong pitch or
    // window offset changes the pixels that are compared.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = uint8_t((i * 29 + (i / 128) * 7) ^ (i >> 2));
    // Both points are negotiated and given their buffer before either is started, because the
    // second start runs the engine at once.
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 1));
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 1));
    ASSERT_EQ(0,
        hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, uint32_t(in.size()), in.data()));
    ASSERT_EQ(0,
        hai_buffer_queue(
            hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 0, uint32_t(out.size()), out.data()));
    uint32_t length = 0, flags = 0;
    ASSERT_EQ(
        0, hai_buffer_status(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 0, nullptr, &length, &flags));
    EXPECT_EQ(out.size(), length);
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
    // Starting the input alone does not run the engine.
    EXPECT_TRUE(camera_.take_requests("RSZ run").empty());
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST)); // runs the engine
    EXPECT_EQ(1u, camera_.take_requests("RSZ run").size());
    EXPECT_EQ(-1, hai_buffer_wait(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST)); // no wait slot
    ASSERT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, nullptr));
    // One buffer was queued, so a second dequeue has nothing left to return.
    EXPECT_EQ(-1, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, nullptr));
    ASSERT_EQ(0, hai_buffer_stop(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    ASSERT_EQ(0, hai_buffer_stop(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));

    std::string in_path = camera_.directory() + "/in.raw",
                out_path = camera_.directory() + "/out.raw";
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before the reference script opens them.
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<char*>(in.data()), long(in.size()));
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<char*>(out.data()), long(out.size()));
    // LD_PRELOAD is removed so that Python does not load whatever is preloaded into the test
    // process. The numbers are the input pitch, the window, the output pitch and the output size;
    // they must match the configuration above.
    std::string run = "env -u LD_PRELOAD " + python + " " RESIZE_REFERENCE " " + in_path + " "
        + out_path + " uyvy 128 8 4 48 40 224 100 30";
    int status = system(run.c_str());
    // system() returns a wait status and not the exit code, so the child must have exited normally
    // and with code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;

    // A configuration the driver refuses (different formats on the two sides) leaves no result.
    EXPECT_EQ(-1, set_format(HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_YUYV, 100, 30));
    // The refusal also discards the result of the earlier accepted configuration, so a caller
    // cannot go on with the old pitch and size.
    EXPECT_EQ(-1, media_->get_format(self, rsz_fd_, 1, nullptr, &w, &h, &l, &s));
    EXPECT_EQ(-1, media_->get_crop(self, rsz_fd_, 1, &window));
    // A new input format resets the window to the whole image.
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_UYVY, 32, 24));
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_INPUT, HAT_PIXFMT_UYVY, 64, 48));
    ASSERT_EQ(0, media_->get_crop(self, rsz_fd_, 1, &window));
    EXPECT_EQ(0, window.left);
    EXPECT_EQ(64, window.width);
}

// Shows how the plain resizer counts: a run leaves the start counts as they are, so with both
// points started each further start is another run.
TEST_F(HalMemory, ResizerStartCountsAndPointChecks)
{
    bind("rsz");
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_INPUT, HAT_PIXFMT_UYVY, 16, 8));
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_UYVY, 16, 8));
    hat_iface* table = nullptr;
    int fd = -1;
    ASSERT_EQ(0,
        haip_ipipe_get_devctx(
            hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, HAT_ENTITY_BUFFER, &fd, nullptr, &table));
    auto* buffers = hat_iface_as<hat_iface_buffer>(table);
    // The entity is called through its table because the public operations take an object and not
    // a point number, and could not pass a bad one.
    EXPECT_EQ(-1, buffers->start(table, fd, 2)); // only points 0 and 1
    EXPECT_EQ(-1, buffers->negotiate(table, fd, 5, 1));
    // Three input buffers of 16 * 2 * 8 = 256 bytes and three output buffers of 512, each set cut
    // from one vector by index.
    std::vector<uint8_t> in(16 * 2 * 8 * 3), out(64 * 8 * 3);
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 3));
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 3));
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, i, 256, &in[256 * i]));
        ASSERT_EQ(0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, i, 512, &out[512 * i]));
    }
    camera_.take_requests();
    // Two starts of the input, one of the output: one run; every further start runs again
    // while both counts stay above 0; a stop of the output holds the engine.
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
    // The counts go 1/0, 2/0, 2/1 and 3/1 for input and output; the last two steps each find both
    // above 0, which makes two runs.
    EXPECT_EQ(2u, count_lines(camera_.take_requests(), "RSZ run"));
    ASSERT_EQ(0, hai_buffer_stop(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    ASSERT_EQ(0, hai_buffer_stop(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST)); // never below 0
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
    // The output's count is 0 after the stops, so this input start finds no partner and the engine
    // stays idle.
    EXPECT_EQ(0u, count_lines(camera_.take_requests(), "RSZ run"));
    // Negotiating one point clears only its counts.
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 1));
    EXPECT_EQ(-1, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, nullptr));
    // The output still has its queued buffers, though the input's count is gone.
    EXPECT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, nullptr));
}

// Unlike the plain resizer, a run here uses up the start counts of both points. The same four
// starts (input, input, output, output) would run the plain resizer twice but run this one once.
TEST_F(HalMemory, PreviewerResizerRunsOncePerPairOfStarts)
{
    bind("prv2rsz", "omap3/prev-resz//");
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_INPUT, HAT_PIXFMT_YUYV, 16, 8));
    uint32_t line = 0, size = 0;
    ASSERT_EQ(0, set_format(HAT_OBJECT_POINT_OUTPUT, HAT_PIXFMT_YUYV, 32, 16, &line, &size));
    // 32 pixels of 2 bytes make 64, already a multiple of 32, so the pitch is not rounded up, and
    // the size is 64 * 16 = 1024.
    EXPECT_EQ(64u, line);
    EXPECT_EQ(64u * 16, size);
    std::vector<uint8_t> in(256 * 2), out(1024 * 2);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 1));
        ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 1));
        ASSERT_EQ(0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, 256, in.data()));
        ASSERT_EQ(0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 0, 1024, out.data()));
        camera_.take_requests();
        ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
        ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC));
        ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
        // The run cleared both counts: the output alone does not run it again.
        ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
        EXPECT_EQ(1u, count_lines(camera_.take_requests(), "RSZ run")) << round;
        ASSERT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, nullptr));
        hat_iface* table = nullptr;
        int fd = -1;
        ASSERT_EQ(0,
            haip_ipipe_get_devctx(
                hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, HAT_ENTITY_BUFFER, &fd, nullptr, &table));
        // This stop accepts a point number that does not exist. The round's last output start came
        // after the run and was not used up; it must be gone before the next round, or the first
        // input start there would run the engine and the round would count two runs.
        EXPECT_EQ(0, hat_iface_as<hat_iface_buffer>(table)->stop(table, fd, 7));
    }
    // The input was never dequeued and negotiate keeps queued counts: two are waiting.
    EXPECT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, nullptr));
    // Two rounds queued one input buffer each, so two dequeues succeed and the third fails.
    EXPECT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, nullptr));
    EXPECT_EQ(-1, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, nullptr));
}

// With the memory objects on the camera node, the same public buffer calls become V4L2 streaming
// requests, and a buffer comes back only after the simulated camera delivers a frame.
TEST_F(HalMemory, V4l2BuffersStreamOnTheCameraNode)
{
    bind("rsz", "omap3/resizer//", true);
    std::vector<uint8_t> frames(2 * 4096);
    ASSERT_EQ(0, hai_buffer_negotiate(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, 2));
    for (uint32_t i = 0; i < 2; i++)
        ASSERT_EQ(
            0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, i, 4096, &frames[4096 * i]));
    ASSERT_EQ(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    // Starts at an arbitrary 77 to show that a failed dequeue overwrites the index with UINT32_MAX
    // and does not leave it alone.
    uint32_t index = 77;
    EXPECT_EQ(-1, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, &index)); // nothing yet
    EXPECT_EQ(UINT32_MAX, index);
    // The frame has to be raised before the wait, as nothing else in this test would complete a
    // buffer.
    ASSERT_TRUE(camera_.raise("frame"));
    ASSERT_EQ(0, hai_buffer_wait(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    ASSERT_EQ(0, hai_buffer_dequeue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, &index));
    EXPECT_EQ(0u, index);
    ASSERT_EQ(0, hai_buffer_stop(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST));
    // The memory source is the input point: its buffers are V4L2 output buffers, which this
    // capture node refuses.
    camera_.take_requests();
    EXPECT_NE(0, hai_buffer_queue(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_SRC, 0, 4096, frames.data()));
    auto queued = camera_.take_requests("VIDIOC_QBUF");
    ASSERT_EQ(1u, queued.size());
    // Type 2 is the V4L2 video output type and memory 2 is user pointers: the request does reach
    // the driver, and the refusal comes from there.
    EXPECT_TRUE(has_fields(queued[0], {"type=2", "memory=2"})) << queued[0];
    // An object the pipe does not hold reaches no entity.
    camera_.take_requests();
    EXPECT_NE(0, hai_buffer_start(hal_, 0, HAT_IPIPE_OBJECT_PREVIEWER));
    EXPECT_TRUE(camera_.take_requests("STREAMON").empty());
}

// Setup only stores values; apply sends them. The three controls go out in one request, so strobe,
// timeout and intensity take effect from the same call.
TEST_F(HalMemory, FlashIsSetUpThenFired)
{
    bind("rsz");
    EXPECT_EQ(0, hai_flash_setup(hal_, 0, HAT_FLASH_INTENSITY, 100));
    EXPECT_EQ(0, hai_flash_setup(hal_, 0, HAT_FLASH_TIMEOUT, 300000));
    EXPECT_EQ(0, hai_flash_setup(hal_, 0, HAT_FLASH_STROBE, 1));
    EXPECT_TRUE(camera_.take_requests("S_EXT_CTRLS").empty()) << "staged only";
    // An unknown control number is refused and does not disturb the values already staged, which
    // the apply below still sends.
    EXPECT_EQ(-1, hai_flash_setup(hal_, 0, 5, 1));
    ASSERT_EQ(0, hai_flash_apply(hal_, 0));
    auto sent = camera_.take_requests("S_EXT_CTRLS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"0x9a0914=100", "0x9a0913=300000", "0x9a0912=1"})) << sent[0];
    hat_flash_ctrl_info info = {};
    EXPECT_EQ(0, hai_flash_query(hal_, 0, HAT_FLASH_TIMEOUT, &info));
    // The query reports the control's range from the driver, not the 300000 that was just applied.
    EXPECT_EQ(500000, info.maximum);
    EXPECT_EQ(-1, hai_flash_query(hal_, 0, HAT_FLASH_TIMEOUT, nullptr));
    EXPECT_NE(0, hai_flash_apply(hal_, 9)); // no such pipe
}

// The last key of the card name is "common" here, which selects a flash entity whose operations
// all answer -1. bind is not used because its description names another flash; the pipe holds only
// the flash and a memory destination, so `media_` and `rsz_fd_` stay unset.
TEST_F(HalMemory, DummyFlashAnswersNotImplemented)
{
    camera_.describe("device /dev/video0\ncard omap3isp/imx072/dw9716/common\n");
    hal_ = hai_manager_create();
    ASSERT_NE(hal_, nullptr);
    ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
    ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_FLASH, HAT_SUBDEV_VIDEO, nullptr, 0));
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_FLASH, HAT_SUBDEV_FLASH, 0},
        {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
    ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 2, list));
    ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
    hat_flash_ctrl_info info = {};
    // The public calls pass the entity's -1 on to the caller, so a camera without a working flash
    // shows up as a failure and not as a silent success.
    EXPECT_EQ(-1, hai_flash_reset(hal_, 0));
    EXPECT_EQ(-1, hai_flash_query(hal_, 0, HAT_FLASH_STROBE, &info));
    EXPECT_EQ(-1, hai_flash_setup(hal_, 0, HAT_FLASH_STROBE, 1));
    EXPECT_EQ(-1, hai_flash_apply(hal_, 0));
}

} // namespace
