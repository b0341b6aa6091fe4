// The simulated camera's focus lens and focus model, its module EEPROM image and its
// memory-to-memory resizers, seen from a program through the same requests the camera HAL
// makes. The resized frames are checked against a numpy reference of the bilinear filter.
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/videodev2.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long AF_CFG = 0xC09056C8; // 144-byte AF configuration of the ISP
constexpr unsigned long AF_REQ = 0xC02456C9; // 36-byte AF statistics request

uint32_t u32(const uint8_t* p)
{
    return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

class IspLens : public ::testing::Test {
protected:
    void describe(const std::string& text)
    {
        trigger_ = scratch_.path() + "/trigger";
        mkfifo(trigger_.c_str(), 0600);
        std::ofstream(getenv("ISP_SIM_CONF")) << "trigger " << trigger_ << "\n" << text;
    }

    void trigger(const std::string& line)
    {
        // A deadline, not a count of tries: the camera's clock may open the FIFO late under load.
        int fd = -1;
        ASSERT_TRUE(zjx::testing::wait_until([&] {
            fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        })) << "no reader opened "
            << trigger_;
        std::string text = line + "\n";
        ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }

    static int lens(int fd, unsigned long request, uint32_t id, int32_t* value)
    {
        v4l2_ext_control control{};
        control.id = id;
        control.value = *value;
        v4l2_ext_controls controls{};
        controls.ctrl_class = 0x009A0000;
        controls.count = 1;
        controls.controls = &control;
        int result = ioctl(fd, request, &controls);
        *value = control.value;
        return result;
    }

    // Raises one AF frame and returns its three words of each paxel and the lens position the
    // frame reports.
    std::vector<uint32_t> af_frame(int fd, int32_t* lens_at)
    {
        uint8_t request[36] = {};
        EXPECT_EQ(0, ioctl(fd, AF_REQ, request));
        uint16_t frame = u16(request + 12);
        trigger("af");
        std::vector<uint32_t> words;
        bool done = zjx::testing::wait_until(
            [&] {
                memset(request, 0, sizeof request);
                request[8] = 1;
                memcpy(request + 10, &frame, 2);
                return ioctl(fd, AF_REQ, request) == 0 && u32(request) != 0;
            },
            std::chrono::seconds(5));
        EXPECT_TRUE(done);
        if (!done)
            return words;
        const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(u32(request)));
        for (int paxel = 0; paxel < 9; paxel++)
            for (int w = 0; w < 3; w++)
                words.push_back(u32(data + 48 * paxel + 4 * w));
        *lens_at = int16_t(u16(request + 32));
        return words;
    }

    zjx::testing::ScratchDir scratch_{"isp_lens_test"};
    std::string trigger_;
};

// Sharpness of the model at lens position p with the subject focused at f: the truth a frame
// taken with a lens standing still must show.
double sharpness(double p, double f, double depth)
{
    return 1.0 / (1.0 + (p - f) * (p - f) / (depth * depth));
}

TEST_F(IspLens, FocusValuesPeakAtTheSubjectAndFollowItWhenItMoves)
{
    // Infinity at 80, 10 cm at 800: a subject at 50 cm is sharp at 80 + 720 x 10 / 50 = 224.
    describe("lens 0 1023 0 80 800\nsubject 50\nstat af 4800\ndevice /dev/video0\n"
             "card omap3isp/imx072/dw9716/none\n"
             "control 0x980911 Exposure 1 1 33000 1 100\ncontrol 0x980913 Gain 1 0 255 1 0\n");
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint8_t config[144] = {};
    put32(config + 124, 2); // 3 x 3 paxels (register values: counts less one)
    put32(config + 128, 2);
    config[140] = 1;
    ASSERT_EQ(0, ioctl(fd, AF_CFG, config));

    auto measure = [&](int32_t position) {
        int32_t value = position;
        EXPECT_EQ(0, lens(fd, VIDIOC_S_EXT_CTRLS, 0x009A090A, &value));
        // The frame's exposure (100 us) must lie wholly after the move.
        auto moved = std::chrono::steady_clock::now();
        zjx::testing::wait_until(
            [&] { return std::chrono::steady_clock::now() - moved > std::chrono::milliseconds(2); },
            std::chrono::seconds(1));
        int32_t at = -1;
        std::vector<uint32_t> words = af_frame(fd, &at);
        EXPECT_EQ(position, at);
        return words;
    };
    const struct {
        int32_t position;
        double focus;
    } cases[] = {{224, 224}, {100, 224}, {350, 224}};
    for (const auto& c : cases) {
        std::vector<uint32_t> w = measure(c.position);
        ASSERT_EQ(27u, w.size());
        EXPECT_EQ(6400u, w[0]); // green: 64 x the default luminance 100
        // Paxel 0 has texture 0.75, paxel 8 texture 1.25.
        EXPECT_NEAR(6400 * 8 * 0.75 * sharpness(c.position, c.focus, 40), w[1], 1.0) << c.position;
        EXPECT_NEAR(6400 * 8 * 0.75 * sharpness(c.position, c.focus, 20), w[2], 1.0) << c.position;
        EXPECT_NEAR(6400 * 8 * 1.25 * sharpness(c.position, c.focus, 40), w[25], 1.0) << c.position;
    }
    // The subject comes to 20 cm: sharp at 80 + 720 x 10 / 20 = 440.
    trigger("subject 20");
    std::vector<uint32_t> far = measure(224);
    std::vector<uint32_t> near = measure(440);
    ASSERT_EQ(27u, near.size());
    EXPECT_NEAR(6400 * 8 * 0.75, near[1], 1.0);
    EXPECT_GT(near[1], far[1] * 5);
    // Out of range is refused; relative moves are clamped; reads give the position.
    int32_t value = 1024;
    EXPECT_EQ(-1, lens(fd, VIDIOC_S_EXT_CTRLS, 0x009A090A, &value));
    EXPECT_EQ(ERANGE, errno);
    value = 1000;
    EXPECT_EQ(0, lens(fd, VIDIOC_S_EXT_CTRLS, 0x009A090B, &value));
    value = 0;
    EXPECT_EQ(0, lens(fd, VIDIOC_G_EXT_CTRLS, 0x009A090A, &value));
    EXPECT_EQ(1023, value);
    close(fd);
}

TEST_F(IspLens, TheLensTravelsAtItsSpeed)
{
    // 1000 us a unit: a move of 100 units takes 100 ms, during which reads see it on its way.
    describe("lens 0 1023 1000 80 800\ndevice /dev/video0\ncard omap3isp/imx072/dw9716/none\n");
    int fd = open("/dev/video0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int32_t value = 100;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, lens(fd, VIDIOC_S_EXT_CTRLS, 0x009A090A, &value));
    value = -1;
    ASSERT_EQ(0, lens(fd, VIDIOC_G_EXT_CTRLS, 0x009A090A, &value));
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed < std::chrono::milliseconds(50)) {
        EXPECT_LT(value, 100);
    }
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return lens(fd, VIDIOC_G_EXT_CTRLS, 0x009A090A, &value) == 0 && value == 100; },
        std::chrono::seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));
    close(fd);
}

TEST_F(IspLens, EepromNodeReadsTheModuleImage)
{
    describe("device /dev/video9\neeprom 20 200 272 288 304 320\n");
    int fd = open("/dev/video9", O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> image(4096);
    ssize_t got = read(fd, image.data(), image.size());
    close(fd);
    ASSERT_EQ(2190, got);
    // White balance R, Gr, Gb, B; infinity; macro; black level R of gain steps 0 and 7, Gr of
    // step 0; no white blemish.
    const struct {
        size_t offset;
        uint16_t value;
    } fields[] = {{0, 272}, {2, 288}, {4, 304}, {6, 320}, {8, 20}, {10, 200}, {524, 64}, {538, 78},
        {540, 65}, {588, 0}};
    for (const auto& f : fields)
        EXPECT_EQ(f.value, u16(image.data() + f.offset)) << f.offset;
    // Lens-shading cells rise from the centre to the corners.
    EXPECT_LT(u16(image.data() + 12 + 8 * 27), u16(image.data() + 12));
}

// One resizer kind: its request type and numbers.
struct resizer_kind {
    const char* name;
    char type;
    unsigned config, reqbuf, queuebuf, run;
};

class IspResizer : public IspLens, public ::testing::WithParamInterface<resizer_kind> { };

TEST_P(IspResizer, ScalesTheWindowAsTheBilinearReferenceDoes)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-numpy");
    const resizer_kind& kind = GetParam();
    describe(std::string("device /dev/video9\ncard omap3/resizer//\nresizer ") + kind.name + "\n");
    int fd = open("/dev/video9", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const uint32_t uyvy = v4l2_fourcc('U', 'Y', 'V', 'Y');
    uint8_t params[104] = {};
    put32(params + 4, 64);
    put32(params + 8, 48);
    put32(params + 12, uyvy);
    put32(params + 52 + 4, 32);
    put32(params + 52 + 8, 24);
    put32(params + 52 + 12, uyvy);
    ASSERT_EQ(0, ioctl(fd, _IOC(_IOC_READ | _IOC_WRITE, kind.type, kind.config, 104), params));
    EXPECT_EQ(64u, u32(params + 44)) << "no window: the whole input";
    EXPECT_EQ(48u, u32(params + 48));
    EXPECT_EQ(32u, u32(params + 52 + 4)) << "half the whole input is within reach";
    put32(params + 36, 8); // window 8, 4, 48 x 40
    put32(params + 40, 4);
    put32(params + 44, 48);
    put32(params + 48, 40);
    put32(params + 52 + 4, 100); // to 100 x 30: wider, fewer lines
    put32(params + 52 + 8, 30);
    put32(params + 52 + 12, uyvy);
    ASSERT_EQ(0, ioctl(fd, _IOC(_IOC_READ | _IOC_WRITE, kind.type, kind.config, 104), params));
    EXPECT_EQ(128u, u32(params + 20));      // input pitch
    EXPECT_EQ(224u, u32(params + 52 + 20)); // 200 bytes rounded up to 32
    EXPECT_EQ(224u * 30, u32(params + 52 + 24));
    EXPECT_EQ(48u, u32(params + 44));

    std::vector<uint8_t> in(128 * 48), out(224 * 30, 0xEE);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = uint8_t((i * 37 + (i / 128) * 11) ^ (i >> 3));
    for (uint32_t type : {V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_BUF_TYPE_VIDEO_CAPTURE}) {
        v4l2_requestbuffers request{};
        request.count = 1;
        request.type = type;
        request.memory = V4L2_MEMORY_USERPTR;
        ASSERT_EQ(0, ioctl(fd, _IOWR(kind.type, kind.reqbuf, v4l2_requestbuffers), &request));
        v4l2_buffer buffer{};
        buffer.type = type;
        buffer.memory = V4L2_MEMORY_USERPTR;
        std::vector<uint8_t>& memory = type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? in : out;
        buffer.m.userptr = reinterpret_cast<unsigned long>(memory.data());
        buffer.length = uint32_t(memory.size());
        ASSERT_EQ(0, ioctl(fd, _IOWR(kind.type, kind.queuebuf, v4l2_buffer), &buffer));
    }
    ASSERT_EQ(0, ioctl(fd, _IOWR(kind.type, kind.run, uint32_t), nullptr));
    // A second run has no buffers left.
    EXPECT_EQ(-1, ioctl(fd, _IOWR(kind.type, kind.run, uint32_t), nullptr));
    close(fd);

    std::string in_path = scratch_.path() + "/in.raw", out_path = scratch_.path() + "/out.raw";
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<char*>(in.data()), long(in.size()));
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<char*>(out.data()), long(out.size()));
    std::string command = python + " " + SCRIPT_DIR "/resize_reference.py " + in_path + " "
        + out_path + " uyvy 128 8 4 48 40 224 100 30";
    // The reference runs without the device simulator.
    std::string run = "env -u LD_PRELOAD " + command;
    int status = system(run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
}

TEST_F(IspLens, PreviewerResizerDevelopsRawFramesBeforeScaling)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3-numpy");
    describe("device /dev/video9\ncard omap3/prev-resz//\nresizer prv2rsz\n");
    int fd = open("/dev/video9", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint8_t params[104] = {};
    put32(params + 4, 64);
    put32(params + 8, 48);
    put32(params + 12, v4l2_fourcc('B', 'A', '1', '0')); // 10-bit GRBG
    put32(params + 36, 8);
    put32(params + 40, 4);
    put32(params + 44, 48);
    put32(params + 48, 40);
    put32(params + 52 + 4, 100);
    put32(params + 52 + 8, 30);
    put32(params + 52 + 12, v4l2_fourcc('U', 'Y', 'V', 'Y'));
    ASSERT_EQ(0, ioctl(fd, _IOC(_IOC_READ | _IOC_WRITE, 'M', 4, 104), params));
    std::vector<uint8_t> in(128 * 48), out(224 * 30, 0xEE);
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        uint16_t v = uint16_t((i * 131 + (i / 128) * 977) % 1024);
        in[i] = uint8_t(v & 0xFF);
        in[i + 1] = uint8_t(v >> 8);
    }
    for (uint32_t type : {V4L2_BUF_TYPE_VIDEO_OUTPUT, V4L2_BUF_TYPE_VIDEO_CAPTURE}) {
        v4l2_requestbuffers request{};
        request.count = 1;
        request.type = type;
        request.memory = V4L2_MEMORY_USERPTR;
        ASSERT_EQ(0, ioctl(fd, _IOWR('M', 1, v4l2_requestbuffers), &request));
        v4l2_buffer buffer{};
        buffer.type = type;
        buffer.memory = V4L2_MEMORY_USERPTR;
        std::vector<uint8_t>& memory = type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? in : out;
        buffer.m.userptr = reinterpret_cast<unsigned long>(memory.data());
        buffer.length = uint32_t(memory.size());
        ASSERT_EQ(0, ioctl(fd, _IOWR('M', 3, v4l2_buffer), &buffer));
    }
    ASSERT_EQ(0, ioctl(fd, _IOWR('M', 6, uint32_t), nullptr));
    close(fd);
    std::string in_path = scratch_.path() + "/raw.in", out_path = scratch_.path() + "/raw.out";
    std::ofstream(in_path, std::ios::binary)
        .write(reinterpret_cast<char*>(in.data()), long(in.size()));
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<char*>(out.data()), long(out.size()));
    std::string run = "env -u LD_PRELOAD " + python + " " SCRIPT_DIR "/resize_reference.py "
        + in_path + " " + out_path + " bayer-uyvy 128 8 4 48 40 224 100 30";
    int status = system(run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
}

INSTANTIATE_TEST_SUITE_P(Kinds, IspResizer,
    ::testing::Values(
        resizer_kind{"rsz", 'R', 1, 4, 6, 7}, resizer_kind{"prv2rsz", 'M', 4, 1, 3, 6}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
