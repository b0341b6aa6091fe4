// The simulated OMAP3 ISP camera seen from a program: nodes answer only when described, events
// wake poll() as POLLPRI, the queue drops its oldest event when full, the statistics requests
// hand out the frame's buffer, filled buffers wake poll for reading, the camera's state goes
// with the last descriptor, processes that open one camera share it, and developed frames show
// the scene through the sensor's exposure and gain and the previewer's white balance.
#include "isp_scene.h"
#include "sim_process.h"
#include "zjx/testing/fifo.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/videodev2.h>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned long AEWB_REQ = 0xC03456C5; // 52-byte statistics request of the ISP
constexpr uint32_t AEWB_EVENT = 0x08000101;
constexpr unsigned long SENSOR_INFO = 0xC03456CA; // the camera driver's 52-byte sensor record

class IspSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        directory_ = scratch_.path();
        trigger_ = directory_ + "/trigger";
        ASSERT_EQ(0, mkfifo(trigger_.c_str(), 0600));
        std::ofstream(getenv("ISP_SIM_CONF"))
            << "record " << directory_ << "/log\ntrigger " << trigger_ << "\nstat aewb 64\n"
            << "device /dev/video0\ncard omap3isp/private/none/none\ncontrol 0x980913 Gain 1 0 255 "
               "1 20\n";
    }

    // Writes a trigger line once the camera's clock has the FIFO open.
    void trigger(const std::string& line)
    {
        const int fd = zjx::testing::open_fifo_writer(trigger_);
        ASSERT_GE(fd, 0) << "the camera's clock never opened " << trigger_;
        std::string text = line + "\n";
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    // One frame into `frame`, a user-pointer buffer of the streaming node fd: the buffer is
    // queued, the stream started, a frame raised from the trigger, the buffer taken back.
    void take_frame(int fd, std::vector<uint8_t>& frame)
    {
        v4l2_requestbuffers buffers{};
        buffers.count = 1;
        buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffers.memory = V4L2_MEMORY_USERPTR;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_REQBUFS, &buffers));
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_USERPTR;
        buffer.m.userptr = reinterpret_cast<unsigned long>(frame.data());
        buffer.length = uint32_t(frame.size());
        ASSERT_EQ(0, ioctl(fd, VIDIOC_QBUF, &buffer));
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMON, &type));
        trigger("frame");
        int got = -1;
        for (int i = 0; i < 2000 && (got = ioctl(fd, VIDIOC_DQBUF, &buffer)) != 0; i++) {
            pollfd entry{fd, POLLIN, 0};
            poll(&entry, 1, 10);
        }
        ASSERT_EQ(0, got);
        ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMOFF, &type));
    }

    static int subscribe(int fd, uint32_t type)
    {
        v4l2_event_subscription request;
        memset(&request, 0, sizeof(request));
        request.type = type;
        return ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &request);
    }

    zjx::testing::ScratchDir scratch_{"isp_sim_test"};
    std::string directory_;
    std::string trigger_;
};

TEST_F(IspSim, OnlyDescribedNodesOpen)
{
    errno = 0;
    EXPECT_EQ(-1, open("/dev/video9", O_RDWR)); // in the table, not in the description
    EXPECT_EQ(ENOENT, errno);
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_capability cap;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_QUERYCAP, &cap));
    EXPECT_STREQ("omap3isp/private/none/none", reinterpret_cast<const char*>(cap.card));
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_QUERYCAP, nullptr));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ(-1, ioctl(fd, _IOWR('V', 250, int), &cap));
    EXPECT_EQ(ENOTTY, errno);
    close(fd);
}

TEST_F(IspSim, EventsWakePollAsPriorityDataAndOverflowDropsTheOldest)
{
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, subscribe(fd, 0x08000200)); // not an ISP event
    ASSERT_EQ(0, subscribe(fd, AEWB_EVENT));
    pollfd entry{fd, POLLPRI, 0};
    EXPECT_EQ(0, poll(&entry, 1, 0));
    trigger("aewb 10");
    for (int i = 0; i < 2000 && entry.revents == 0; i++) {
        ASSERT_GE(poll(&entry, 1, 10), 0);
    }
    ASSERT_EQ(POLLPRI, entry.revents);
    v4l2_event event;
    uint32_t sequences[8] = {};
    int dequeued = 0;
    // The ten events are queued under one lock: the queue keeps the newest eight.
    while (ioctl(fd, VIDIOC_DQEVENT, &event) == 0) {
        ASSERT_LT(dequeued, 8);
        EXPECT_EQ(AEWB_EVENT, event.type);
        sequences[dequeued++] = event.sequence;
    }
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(8, dequeued);
    EXPECT_EQ(2u, sequences[0]);
    EXPECT_EQ(9u, sequences[7]);
    EXPECT_EQ(0, poll(&entry, 1, 0)); // drained: no longer ready

    // The last frame's statistics: the driver's buffer, below 4 GiB, counting from the frame.
    uint8_t request[52] = {};
    ASSERT_EQ(0, ioctl(fd, AEWB_REQ, request));
    uint16_t current;
    memcpy(&current, request + 30, 2);
    EXPECT_EQ(11, current);
    memset(request, 0, sizeof(request));
    request[32] = 1;
    uint16_t frame = 10;
    memcpy(request + 28, &frame, 2);
    ASSERT_EQ(0, ioctl(fd, AEWB_REQ, request));
    uint32_t address, gain;
    memcpy(&address, request, 4);
    memcpy(&gain, request + 8, 2);
    ASSERT_NE(0u, address);
    EXPECT_EQ(10, *reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(address)));
    EXPECT_EQ(20u, gain & 0xFFFF);
    frame = 1; // no longer in the ring of eight
    memcpy(request + 28, &frame, 2);
    ASSERT_EQ(0, ioctl(fd, AEWB_REQ, request));
    memcpy(&address, request, 4);
    EXPECT_EQ(0u, address);
    close(fd);
}

TEST_F(IspSim, StateGoesWithTheLastDescriptor)
{
    int first = open("/dev/video0", O_RDWR);
    int second = open("/dev/video0", O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    v4l2_control control{0x980913, 99};
    ASSERT_EQ(0, ioctl(first, VIDIOC_S_CTRL, &control));
    close(first);
    control.value = 0;
    ASSERT_EQ(0, ioctl(second, VIDIOC_G_CTRL, &control));
    EXPECT_EQ(99, control.value); // one camera for every descriptor
    control.value = 300;
    EXPECT_EQ(-1, ioctl(second, VIDIOC_S_CTRL, &control));
    EXPECT_EQ(ERANGE, errno);
    close(second);
    int again = open("/dev/video0", O_RDWR);
    ASSERT_GE(again, 0);
    ASSERT_EQ(0, ioctl(again, VIDIOC_G_CTRL, &control));
    EXPECT_EQ(20, control.value); // the description read anew
    close(again);
}

// The crop bounds of a node with a sensor are in the coordinates of the image the sensor sends,
// which a binned mode makes smaller than the pixel array: bounds or a default crop outside it
// are refused, and the node then has no crop at all.
TEST_F(IspSim, CropBoundsLieInTheImageTheSensorSends)
{
    struct bounds_case {
        const char* lines;
        bool kept;
    } cases[] = {
        {"sensor_info 96000000 0 0 328 249 0 0 656 498 2 2\ncropcap 0 0 320 246\n", true},
        {"sensor_info 96000000 0 0 328 249 0 0 656 498 2 2\ncropcap 0 0 656 498\n", false},
        {"cropcap 0 0 320 246 4 4 320 246\nsensor_info 96000000 0 0 328 249 0 0 656 498 2 2\n",
            false},
        {"sensor_info 96000000 0 0 656 498 0 0 656 498 1 1\ncropcap 0 0 656 498\n", true},
        {"cropcap 0 0 656 498\n", true}, // no sensor: nothing to hold them against
    };
    for (const bounds_case& c : cases) {
        std::ofstream(getenv("ISP_SIM_CONF"))
            << "device /dev/video0\ncard omap3isp/imx072/none/none\n"
            << c.lines;
        int fd = open("/dev/video0", O_RDWR);
        ASSERT_GE(fd, 0);
        v4l2_cropcap cap = {};
        cap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        v4l2_crop crop = {};
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (c.kept) {
            EXPECT_EQ(0, ioctl(fd, VIDIOC_CROPCAP, &cap)) << c.lines;
            EXPECT_EQ(0, ioctl(fd, VIDIOC_G_CROP, &crop)) << c.lines;
        } else {
            errno = 0;
            EXPECT_EQ(-1, ioctl(fd, VIDIOC_CROPCAP, &cap)) << c.lines;
            EXPECT_EQ(EINVAL, errno);
            EXPECT_EQ(-1, ioctl(fd, VIDIOC_G_CROP, &crop)) << c.lines;
        }
        close(fd);
    }
    // The shipped description of the phone's camera holds to it: its bounds lie inside the
    // binned image its sensor information gives.
    std::ifstream shipped(std::string(SCRIPT_DIR) + "/../isp_sim.conf");
    ASSERT_TRUE(shipped.good());
    std::ofstream(getenv("ISP_SIM_CONF")) << shipped.rdbuf();
    int fd = open("/dev/video0", O_RDWR);
    ASSERT_GE(fd, 0);
    uint32_t info[13] = {};
    ASSERT_EQ(0, ioctl(fd, SENSOR_INFO, info));
    v4l2_cropcap cap = {};
    cap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_CROPCAP, &cap));
    EXPECT_LT(info[3], info[7]) << "the preview mode is binned";
    EXPECT_LE(uint32_t(cap.bounds.left) + cap.bounds.width, info[3]);
    EXPECT_LE(uint32_t(cap.bounds.top) + cap.bounds.height, info[4]);
    close(fd);
}

} // namespace

namespace {

// A streaming node: each frame fills the oldest queued buffer, and poll reports it as POLLIN.
TEST_F(IspSim, FilledBuffersWakePollForReading)
{
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_requestbuffers buffers{};
    buffers.count = 2;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_REQBUFS, &buffers));
    static uint8_t frames[2][64];
    for (uint32_t i = 0; i < 2; i++) {
        v4l2_buffer buffer{};
        buffer.index = i;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_USERPTR;
        buffer.m.userptr = reinterpret_cast<unsigned long>(frames[i]);
        buffer.length = sizeof(frames[i]);
        ASSERT_EQ(0, ioctl(fd, VIDIOC_QBUF, &buffer));
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMON, &type));
    pollfd entry{fd, POLLIN | POLLPRI, 0};
    EXPECT_EQ(0, poll(&entry, 1, 0));
    EXPECT_EQ(0, entry.revents);
    trigger("frame 2");
    for (int i = 0; i < 2000 && entry.revents == 0; i++) {
        ASSERT_GE(poll(&entry, 1, 10), 0);
    }
    EXPECT_EQ(POLLIN, entry.revents); // a buffer, and no event: none was subscribed
    v4l2_buffer done{};
    done.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    done.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_DQBUF, &done));
    EXPECT_EQ(0u, done.index);
    // Both frames may not have passed yet when poll first woke: wait for the second buffer.
    for (int i = 0; i < 2000 && ioctl(fd, VIDIOC_DQBUF, &done) != 0; i++) {
        ASSERT_EQ(EAGAIN, errno);
        poll(&entry, 1, 10);
    }
    EXPECT_EQ(1u, done.index);
    EXPECT_EQ(0, poll(&entry, 1, 0)); // nothing filled any more
    EXPECT_EQ(-1, ioctl(fd, VIDIOC_DQBUF, &done));
    EXPECT_EQ(EAGAIN, errno);
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMOFF, &type));
    close(fd);
}

// Each frame writes the test scene into the buffer it fills, in the node's format: colour bars
// on top, a grey ramp below, 10-bit GRBG for 'BA10' and BT.601 4:2:2 for 'UYVY'.
// Two processes that open one camera share it, as the phone's processes share its driver: the
// control value this process set is the one the other reads, the value the other sets is the
// one read here, and the frames raised from this process's trigger reach the other's
// descriptors. When this process closes the camera, the other takes the clock over and its
// frames go on from the trigger.
TEST_F(IspSim, ProcessesThatOpenTheCameraShareIt)
{
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    v4l2_control gain{0x00980913, 30};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_CTRL, &gain));
    sim_process_options options;
    options.argv = {getenv("DEVSIM_PROBE"), "camera", "/dev/video0"};
    sim_process child;
    ASSERT_EQ(0, sim_process_start(options, &child));
    // Frames from the trigger while the other process speaks no more: each quiet poll of its
    // output raises one, until it has taken two (it subscribes once it set the gain). After
    // its first, the gain it set is read here and this process leaves.
    std::string said;
    bool left = false;
    for (int i = 0; i < 1000 && said.find("event=2\n") == std::string::npos; i++) {
        pollfd entry{child.stdout_fd, POLLIN, 0};
        if (poll(&entry, 1, 10) == 1) {
            char chunk[256];
            const ssize_t got = read(child.stdout_fd, chunk, sizeof chunk);
            if (got <= 0)
                break; // it ended
            said.append(chunk, size_t(got));
        } else {
            trigger("frame");
        }
        if (!left && said.find("event=1\n") != std::string::npos) {
            ASSERT_EQ(0, ioctl(fd, VIDIOC_G_CTRL, &gain));
            EXPECT_EQ(45, gain.value);
            close(fd);
            left = true;
        }
    }
    EXPECT_TRUE(left) << said;
    sim_process_output out;
    const int status = sim_process_finish(&child, 10000, &out);
    said += out.standard_output;
    EXPECT_EQ(0, status) << said << out.standard_error;
    EXPECT_NE(std::string::npos, said.find("gain=30\nset=0\nsubscribed=0\nevent=1\nevent=2\n"))
        << said;
}

// A developed frame is the test scene in the light the frame was taken in: the scene's
// luminance and colour temperature through the sensor's exposure and gain, developed with the
// previewer's white balance; it follows each of them, as the light model says.
TEST_F(IspSim, DevelopedFramesShowTheSceneThroughExposureGainAndWhiteBalance)
{
    std::ofstream(getenv("ISP_SIM_CONF"))
        << "record " << directory_ << "/log\ntrigger " << trigger_ << "\nsensor_delay 0\n"
        << "scene 400 3000\ndevice /dev/video0\ncard omap3isp/private/none/none\n"
           "format UYVY 16 8\npixfmt BA10 UYVY\ncontrol 0x980911 Exposure 1 1 100000 1 16000\n"
           "control 0x980913 Gain 1 0 255 1 0\n";
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> frame(16 * 2 * 8);
    // The picture the light model gives: Y, Cb and Cr of a quad in the given light.
    isp_picture_light light = {400, 3000, 16000, 0, {1, 1, 1, 1}, 1};
    auto expect_picture = [&](const char* what) {
        for (uint32_t y : {0u, 6u}) {
            for (uint32_t x = 0; x < 16; x += 2) {
                double raw[3], c[3];
                isp_scene_lit_pattern(x, y, 16, 8, light, raw, c);
                const uint8_t* pair = &frame[y * 32 + x * 2];
                EXPECT_NEAR(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], pair[1], 0.6)
                    << what << " luma at " << x << "," << y;
                EXPECT_NEAR(128 - 0.168736 * c[0] - 0.331264 * c[1] + 0.5 * c[2], pair[0], 0.6)
                    << what << " Cb at " << x << "," << y;
                EXPECT_NEAR(128 + 0.5 * c[0] - 0.418688 * c[1] - 0.081312 * c[2], pair[2], 0.6)
                    << what << " Cr at " << x << "," << y;
            }
        }
    };
    auto luma_at = [&](uint32_t x, uint32_t y) { return int(frame[y * 32 + x * 2 + 1]); };
    // The ramp's quad at x 6 (255 x 6 / 15 = 102): under 3000 K light, without white balance,
    // red stands out and blue falls short.
    take_frame(fd, frame);
    expect_picture("warm light, no white balance");
    const int ramp = luma_at(6, 6);
    EXPECT_GT(frame[6 * 32 + 6 * 2 + 2], 128 + 8) << "Cr: reddish";
    EXPECT_LT(frame[6 * 32 + 6 * 2], 128 - 8) << "Cb: short of blue";

    // One stop of gain (10 tenths) doubles the light.
    v4l2_control gain{0x00980913, 10};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_CTRL, &gain));
    take_frame(fd, frame);
    light.gain_tenths = 10;
    expect_picture("one stop of gain");
    EXPECT_NEAR(2 * ramp, luma_at(6, 6), 2);
    // Half the exposure takes it back.
    v4l2_control exposure{0x00980911, 8000};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_CTRL, &exposure));
    take_frame(fd, frame);
    light.exposure_us = 8000;
    expect_picture("half the exposure");
    EXPECT_NEAR(ramp, luma_at(6, 6), 1);

    // The previewer's white balance at the sensor's neutral gains for 3000 K: the ramp turns
    // grey. The request's block: digital gain (256 = 1.0), then the coefficients of the
    // statistics' words Gb, B, R, Gr (32 = 1.0), addressed by the request's 32-bit word.
    double red, blue;
    isp_scene_neutral_gains(3000, &red, &blue);
    auto* block = static_cast<uint8_t*>(mmap(
        nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(block));
    const uint8_t coef_red = uint8_t(std::lround(red * 32)),
                  coef_blue = uint8_t(std::lround(blue * 32));
    const uint8_t white[6] = {0, 1, 32, coef_blue, coef_red, 32};
    memcpy(block, white, sizeof white);
    uint8_t request[64] = {};
    request[0] = 0x20; // the white balance block is updated
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block));
    memcpy(request + 24, &address, 4);
    ASSERT_EQ(0, ioctl(fd, 0xC04056C2, request)); // the previewer's configuration
    take_frame(fd, frame);
    light.wb[1] = coef_red / 32.0;
    light.wb[2] = coef_blue / 32.0;
    expect_picture("white balance at 3000 K");
    EXPECT_NEAR(128, frame[6 * 32 + 6 * 2], 2) << "Cb: grey";
    EXPECT_NEAR(128, frame[6 * 32 + 6 * 2 + 2], 2) << "Cr: grey";

    // A scene ten times darker, from the next frame on.
    trigger("scene 40 3000");
    take_frame(fd, frame);
    light.luminance = 40;
    expect_picture("a darker scene");
    EXPECT_NEAR(ramp / 10.0, luma_at(6, 6), 2);
    munmap(block, 4096);
    close(fd);
}

TEST_F(IspSim, FramesCarryTheTestScene)
{
    std::ofstream(getenv("ISP_SIM_CONF"))
        << "record " << directory_ << "/log\ntrigger " << trigger_ << "\n"
        << "device /dev/video0\ncard omap3isp/private/none/none\nformat BA10 16 8\n"
           "pixfmt BA10 UYVY\n";
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> raw(16 * 2 * 8, 0xEE);
    take_frame(fd, raw);
    auto sample = [&](int x, int y) { return raw[y * 32 + x * 2] | raw[y * 32 + x * 2 + 1] << 8; };
    // Bar 0 white: G R / B G all full scale; bar 5 (x 10-11) red: only R.
    EXPECT_EQ(1020, sample(0, 0));
    EXPECT_EQ(1020, sample(1, 0));
    EXPECT_EQ(1020, sample(0, 1));
    EXPECT_EQ(0, sample(10, 0));
    EXPECT_EQ(1020, sample(11, 0));
    EXPECT_EQ(0, sample(10, 1));
    // Ramp: x 14 of 16 is 255 x 14 / 15 = 238 on every colour.
    EXPECT_EQ(238 * 4, sample(14, 6));
    EXPECT_EQ(238 * 4, sample(15, 6));
    EXPECT_EQ(0, sample(0, 7));

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    format.fmt.pix.width = 16;
    format.fmt.pix.height = 8;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &format));
    std::vector<uint8_t> yuv(16 * 2 * 8, 0xEE);
    take_frame(fd, yuv);
    // White: Y 255, Cb = Cr = 128; red: Y 76, Cb 85, Cr 255; grey 238: Y 238, Cb = Cr = 128.
    const uint8_t white[4] = {128, 255, 128, 255}, red[4] = {85, 76, 255, 76},
                  grey[4] = {128, 238, 128, 238};
    EXPECT_EQ(0, memcmp(&yuv[0], white, 4));
    EXPECT_EQ(0, memcmp(&yuv[20], red, 4));
    EXPECT_EQ(0, memcmp(&yuv[7 * 32 + 28], grey, 4));
    close(fd);
}

} // namespace

namespace {

// A raw frame fed back from memory: developed into the queued capture buffer, scaled to the
// capture size, and summed into the configured AEWB paxels as a frame of its own. Left paxel:
// G 400, R 800, B 200 everywhere; right paxel: every value 1020, above the saturation limit.
TEST_F(IspSim, MemorySourceIsDevelopedAndMeasured)
{
    std::ofstream(getenv("ISP_SIM_CONF"))
        << "record " << directory_ << "/log\ntrigger " << trigger_ << "\nstat aewb 144\n"
        << "device /dev/video0\ncard omap3isp/private/none/none\nformat UYVY 4 2\n"
           "pixfmt BA10 UYVY\n";
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, subscribe(fd, AEWB_EVENT));
    // Saturation 1000; windows 4 x 4, one row of two, from (0, 0); every second line and column.
    uint8_t grid[24] = {};
    const uint16_t words[11] = {1000, 4, 4, 1, 2, 0, 0, 0, 0, 2, 2};
    memcpy(grid, words, sizeof(words));
    grid[23] = 1;
    ASSERT_EQ(0, ioctl(fd, 0xC01856C4, grid));

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix = {.width = 8, .height = 4, .pixelformat = v4l2_fourcc('B', 'A', '1', '0')};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &format));
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix = {.width = 4, .height = 2, .pixelformat = v4l2_fourcc('U', 'Y', 'V', 'Y')};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_S_FMT, &format));
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_G_FMT, &format));
    EXPECT_EQ(8u, format.fmt.pix.width) << "the input keeps its own format";

    std::vector<uint8_t> raw(8 * 2 * 4), image(4 * 2 * 2, 0xEE);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 8; x++) {
            bool red = y % 2 == 0 && x % 2 == 1, blue = y % 2 == 1 && x % 2 == 0;
            uint16_t v = x >= 4 ? 1020 : red ? 800 : blue ? 200 : 400;
            memcpy(&raw[(y * 8 + x) * 2], &v, 2);
        }
    for (auto [type, memory] : {std::pair{V4L2_BUF_TYPE_VIDEO_OUTPUT, &raw},
             std::pair{V4L2_BUF_TYPE_VIDEO_CAPTURE, &image}}) {
        v4l2_requestbuffers buffers{};
        buffers.count = 1;
        buffers.type = type;
        buffers.memory = V4L2_MEMORY_USERPTR;
        ASSERT_EQ(0, ioctl(fd, VIDIOC_REQBUFS, &buffers));
        v4l2_buffer buffer{};
        buffer.type = type;
        buffer.memory = V4L2_MEMORY_USERPTR;
        buffer.m.userptr = reinterpret_cast<unsigned long>(memory->data());
        buffer.length = uint32_t(memory->size());
        ASSERT_EQ(0, ioctl(fd, VIDIOC_QBUF, &buffer));
    }
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMON, &type));
    EXPECT_EQ(0xEE, image[1]) << "no pass before the capture side streams";
    type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMON, &type));

    v4l2_buffer done{};
    done.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    done.memory = V4L2_MEMORY_USERPTR;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_DQBUF, &done));
    done.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_DQBUF, &done)) << "the input comes back once read";
    // Luma of columns 1 and 2 (sampled at input x 2.5 and 4.5): BT.601 of (200, 100, 50) and
    // white.
    EXPECT_NEAR(124, image[1 * 2 + 1], 1);
    EXPECT_EQ(255, image[2 * 2 + 1]);

    v4l2_event event{};
    ASSERT_EQ(0, ioctl(fd, VIDIOC_DQEVENT, &event));
    EXPECT_EQ(AEWB_EVENT, event.type);
    uint8_t request[52] = {};
    request[32] = 1;
    memcpy(request + 28, event.u.data, 2); // the frame the event names
    ASSERT_EQ(0, ioctl(fd, AEWB_REQ, request));
    uint32_t address;
    memcpy(&address, request, 4);
    ASSERT_NE(0u, address);
    uint16_t stats[72];
    memcpy(stats, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof(stats));
    // Four quads a paxel: sums of Gr, R, B, Gb, the same over unsaturated quads, then counts.
    const uint16_t left[8] = {1600, 3200, 800, 1600, 1600, 3200, 800, 1600};
    const uint16_t right[8] = {4080, 4080, 4080, 4080, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(left[i], stats[i]) << "left word " << i;
        EXPECT_EQ(right[i], stats[8 + i]) << "right word " << i;
    }
    EXPECT_EQ(4, stats[64]);
    EXPECT_EQ(0, stats[65]);
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMOFF, &type));
    type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(0, ioctl(fd, VIDIOC_STREAMOFF, &type));
    close(fd);
}

} // namespace
