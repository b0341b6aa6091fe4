// The simulated display video output: a program maps the node's buffers, queues frames to it and
// gets them back the way a V4L2 output driver hands them back, and the frame on the panel is
// found in the node's display file.
#include "sim_fnv1a.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/videodev2.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// These tests drive the display node from the test process itself, with ordinary open, ioctl, mmap
// and poll calls. SetUp writes the simulator's configuration and opens the node; a test then sets
// the format, requests buffers, maps them, queues frames and starts streaming, in that order. The
// newest queued frame stays with the driver as the one shown, and older ones can be dequeued.
// Results are read back from two files, the panel image and the text record. A frame is 64 * 2 * 4
// = 512 bytes, at two bytes a pixel.
constexpr uint32_t WIDTH = 64, HEIGHT = 4, FRAME = WIDTH * 2 * HEIGHT;

class IspDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        shown_ = scratch_.path() + "/panel.uyvy";
        log_ = scratch_.path() + "/isp.log";
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete on disk before the node is opened.
        std::ofstream(getenv("ISP_SIM_CONF"))
            << "record " << log_ << "\ndevice /dev/video1\ndisplay " << shown_ << "\n";
        fd_ = open("/dev/video1", O_RDWR);
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed, and then fd_ may still be -1.
        if (fd_ >= 0)
            close(fd_);
    }

    std::vector<uint8_t> panel() const
    {
        // The file is read afresh on each call. A missing file gives an empty vector, which cannot
        // equal an expected frame.
        std::ifstream in(shown_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int queue(uint32_t index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return ioctl(fd_, VIDIOC_QBUF, &b);
    }
    int dequeue()
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        // Buffer indexes start at 0 and errors are negative, so one int carries both. queue()
        // differs: it returns the plain ioctl result and leaves the reason in errno.
        return ioctl(fd_, VIDIOC_DQBUF, &b) == 0 ? int(b.index) : -errno;
    }
    bool held(uint32_t index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        // A failed query also gives false, so only a true result proves that the node answered.
        return ioctl(fd_, VIDIOC_QUERYBUF, &b) == 0 && (b.flags & V4L2_BUF_FLAG_QUEUED) != 0;
    }
    std::string record() const
    {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    zjx::testing::ScratchDir scratch_{"isp_display_test"};
    std::string shown_, log_;
    int fd_ = -1;
};

TEST_F(IspDisplay, ShowsTheFrameQueuedLastAndHandsBackTheOlderOnes)
{
    v4l2_capability cap{};
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_QUERYCAP, &cap));
    EXPECT_NE(0u, cap.capabilities & V4L2_CAP_STREAMING);
    EXPECT_NE(0u, cap.capabilities & V4L2_CAP_VIDEO_OUTPUT);

    v4l2_framebuffer fbuf{};
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_G_FBUF, &fbuf));
    fbuf.flags = V4L2_FBUF_FLAG_GLOBAL_ALPHA;
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_S_FBUF, &fbuf));
    // Cleared so that the flag checked below must come from the node and not from the value set
    // above.
    fbuf = {};
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_G_FBUF, &fbuf));
    EXPECT_EQ(uint32_t(V4L2_FBUF_FLAG_GLOBAL_ALPHA), fbuf.flags);

    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix = {.width = WIDTH, .height = HEIGHT, .pixelformat = V4L2_PIX_FMT_UYVY};
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_S_FMT, &f));
    EXPECT_EQ(WIDTH * 2, f.fmt.pix.bytesperline);

    v4l2_requestbuffers r{};
    r.count = 3;
    r.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    r.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_REQBUFS, &r));
    // VIDIOC_REQBUFS may grant another number than was asked for, and the loop below relies on
    // exactly three.
    ASSERT_EQ(3u, r.count);
    std::vector<uint8_t*> maps;
    for (uint32_t i = 0; i < 3; i++) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        ASSERT_EQ(0, ioctl(fd_, VIDIOC_QUERYBUF, &b));
        ASSERT_GE(b.length, FRAME);
        // The offset has to be the one VIDIOC_QUERYBUF returned for this buffer; it is how mmap on
        // the node tells the buffers apart.
        void* m = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        ASSERT_NE(MAP_FAILED, m) << strerror(errno);
        maps.push_back(static_cast<uint8_t*>(m));
        // The frames are filled with 0x10, 0x11 and 0x12, so the panel file shows which buffer was
        // displayed.
        memset(m, int(0x10 + i), FRAME);
        maps[i][0] = uint8_t(i); // each frame told apart by its first byte too
    }
    // Beyond the buffers the node allocated there is nothing to map.
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd_, 64 * 4096));

    ASSERT_EQ(0, queue(0));
    ASSERT_EQ(0, queue(1));
    // The comma operator drops the result of queue(1) and reads errno after the call has returned.
    EXPECT_EQ(-EINVAL, (queue(1), -errno)) << "a buffer queued twice";
    EXPECT_EQ(-EAGAIN, dequeue()) << "nothing comes back before streaming";
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_STREAMON, &type));
    // Buffers 0 and 1 were both waiting when streaming began, and the later one must be on the
    // panel.
    std::vector<uint8_t> expected(maps[1], maps[1] + FRAME);
    EXPECT_EQ(expected, panel());

    // This node reports a buffer ready to be dequeued as POLLIN. Buffer 0 is ready because buffer
    // 1 took its place.
    pollfd p{fd_, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 1000));
    EXPECT_NE(0, p.revents & POLLIN);
    EXPECT_EQ(0, dequeue());
    // While streaming, a queued frame is shown by the time the call returns, and this releases
    // buffer 1.
    ASSERT_EQ(0, queue(2));
    expected.assign(maps[2], maps[2] + FRAME);
    EXPECT_EQ(expected, panel());
    EXPECT_EQ(1, dequeue());
    EXPECT_EQ(-EAGAIN, dequeue()) << "the frame on the panel stays with the driver";
    EXPECT_TRUE(held(2)) << "the frame on the panel is reported queued";
    EXPECT_FALSE(held(1));
    // The record names the shown frame by the FNV-1a sum of its bytes.
    char line[64];
    snprintf(line, sizeof line, "DISPLAY show index=2 frame=2 %ux%u fnv1a=%08x", WIDTH, HEIGHT,
        sim_fnv1a(expected));
    EXPECT_NE(std::string::npos, record().find(line)) << record();
    // A zero timeout makes poll answer at once. Buffers 0 and 1 are already back and buffer 2 is
    // on the panel, so nothing is ready.
    p.revents = 0;
    EXPECT_EQ(0, poll(&p, 1, 0));

    ASSERT_EQ(0, ioctl(fd_, VIDIOC_STREAMOFF, &type));
    for (uint8_t* m : maps)
        munmap(m, FRAME);
}

TEST_F(IspDisplay, RefusesWhatAnOutputDriverRefuses)
{
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = WIDTH;
    f.fmt.pix.height = HEIGHT;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_SGRBG10;
    EXPECT_EQ(-1, ioctl(fd_, VIDIOC_S_FMT, &f));
    EXPECT_EQ(EINVAL, errno);
    // Only the pixel format changes from the refused request, so the refusal was about the format,
    // and it must leave the node usable.
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    ASSERT_EQ(0, ioctl(fd_, VIDIOC_S_FMT, &f));

    v4l2_requestbuffers r{};
    r.count = 2;
    r.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    r.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(-1, ioctl(fd_, VIDIOC_REQBUFS, &r)) << "the output's buffers are the driver's";
    EXPECT_EQ(EINVAL, errno);
    // The refused request above must not have allocated anything, so even offset 0 has no buffer
    // behind it.
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, FRAME, PROT_READ, MAP_SHARED, fd_, 0))
        << "nothing to map before buffers are requested";
    // The node is an output, so a stream of the capture type must not start.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(-1, ioctl(fd_, VIDIOC_STREAMON, &type));
}

} // namespace
