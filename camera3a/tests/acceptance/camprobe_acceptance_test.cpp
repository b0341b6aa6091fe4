// Acceptance of the installed camera test program out/bin/camprobe, driven at a terminal (tmux)
// as a user drives it, against the installed kelvard on the installed simulated camera with
// the phone's display overlays and key device: the preview reaches the display panel showing
// the camera's test scene (colour bars: white on the left, blue at 6/8, BT.601 lumas 255 and
// 29), 'p' captures a still whose main image file shows the same scene, and 'q' quits. The
// zoom menu's centred zoom ('c') and centred grow ('g') give the camera the crops their rules
// make of the current crop and the sensor's bounds.
#include "camera_rig.h"

#include <cinttypes>

namespace {

using camera_rig::read_file;

// A crop as the camera's record shows it.
struct rect {
    int64_t left, top, width, height;
    bool operator==(const rect&) const = default;
};
std::string text(const rect& r)
{
    char line[96];
    snprintf(line, sizeof line,
        "left=%" PRId64 " top=%" PRId64 " width=%" PRId64 " height=%" PRId64, r.left, r.top,
        r.width, r.height);
    return line;
}
// Half of a difference, rounded down as an arithmetic right shift rounds a negative one.
int64_t floor_half(int64_t d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); }

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

// The camera's record read as it grows: the sensor's last exposure and gain, and the
// previewer's last white-balance coefficients (the request's "wbal=DGAIN,C3,C2,C1,C0", the
// coefficients of the statistics' words 3 to 0).
struct RecordTail {
    explicit RecordTail(std::string path) : path(std::move(path)) { }
    void read()
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(std::streamoff(offset));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) // a line still being written: read again next time
                break;
            offset += line.size() + 1;
            take(line);
        }
    }
    void take(const std::string& line)
    {
        if (line.find("VIDIOC_S_EXT_CTRLS") != std::string::npos) {
            for (const auto& [key, into] :
                {std::pair<const char*, long*>{" 0x980911=", &exposure}, {" 0x980913=", &gain}}) {
                size_t at = line.find(key);
                if (at != std::string::npos)
                    *into = strtol(line.c_str() + at + strlen(key), nullptr, 10);
            }
        }
        size_t at = line.find("VIDIOC_PRIVATE_ISP_PRV_CFG ");
        if (at != std::string::npos && (at = line.find(" wbal=", at)) != std::string::npos) {
            unsigned d, c3, c2, c1, c0;
            if (sscanf(line.c_str() + at, " wbal=%u,%u,%u,%u,%u", &d, &c3, &c2, &c1, &c0) == 5
                && (c0 | c1 | c2 | c3) != 0) {
                coef[0] = c0, coef[1] = c1, coef[2] = c2, coef[3] = c3;
                digital = d;
            }
        }
    }
    std::string path;
    size_t offset = 0;
    long exposure = -1, gain = 0;
    unsigned coef[4] = {};
    unsigned digital = 256;
};

class CamprobeAcceptance : public camera_rig::CameraRig {
protected:
    void TearDown() override
    {
        tmux("kill-server");
        CameraRig::TearDown();
    }

    // The camera, its frames and kelvard, then camprobe at a tmux terminal up to its main menu.
    void start_camprobe()
    {
        ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
        (void)tmux_tool;
        ZJX_REQUIRE_INSTALLED(camprobe, "bin/camprobe");
        const std::string trigger = dir_ + "/isp.trigger";
        ASSERT_EQ(0, mkfifo(trigger.c_str(), 0600));
        describe("trigger " + trigger + "\n");
        start_frames(trigger);
        start_kelvard();
        std::string command = "env LD_PRELOAD=" + devsim_ + " ZJX_DEVSIM=@" + dir_ + "/table "
            + camprobe + " -w 320 -h 240 -x 160 -y 120 --yuv --dbgstd=" + dir_ + "/camprobe.log";
        ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
        ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return pane().find("Choice: ") != std::string::npos; }, std::chrono::seconds(8)))
            << pane() << read_file(dir_ + "/camprobe.log");
    }

    // The crops the camera was given from the record's offset on.
    std::vector<rect> crops_given(size_t from) const
    {
        std::vector<rect> crops;
        const std::string all = read_file(record_);
        const std::string request = "VIDIOC_S_CROP type=1 ";
        for (size_t at = all.find(request, from); at != std::string::npos;
             at = all.find(request, at + 1)) {
            rect r{};
            if (sscanf(all.c_str() + at + request.size(),
                    "left=%" SCNd64 " top=%" SCNd64 " width=%" SCNd64 " height=%" SCNd64, &r.left,
                    &r.top, &r.width, &r.height)
                == 4)
                crops.push_back(r);
        }
        return crops;
    }

    // A line to the camera's trigger FIFO (the pump's frames go there too).
    bool trigger(const std::string& line)
    {
        int fd = open((dir_ + "/isp.trigger").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        bool written = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
        if (fd >= 0)
            close(fd);
        return written;
    }

    int tmux(const std::string& arguments)
    {
        std::string command = "tmux -S " + dir_ + "/tmux.sock " + arguments + " >/dev/null 2>&1";
        return system(command.c_str());
    }
    std::string pane() { return read_file(dir_ + "/pane.log"); }
    // Sends keys and waits for the text they bring.
    bool keys(const std::string& keys, const std::string& text)
    {
        size_t from = pane().size();
        return tmux("send-keys " + keys) == 0
            && zjx::testing::wait_until(
                [&] { return pane().find(text, from) != std::string::npos; },
                std::chrono::seconds(8));
    }
};

TEST_F(CamprobeAcceptance, PreviewOnThePanelACaptureAndQuit)
{
    ASSERT_NO_FATAL_FAILURE(start_camprobe());
    // The 160 x 120 UYVY preview frame on the panel.
    std::string shown;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return (shown = read_file(dir_ + "/panel.uyvy")).size() == size_t(320 * 120); },
        std::chrono::seconds(5)))
        << shown.size();
    EXPECT_NEAR(255, uint8_t(shown[20 * 320 + 10 * 2 + 1]), 3) << "white bar";
    EXPECT_NEAR(29, uint8_t(shown[20 * 320 + 130 * 2 + 1]), 3) << "blue bar";
    // A still: the 320 x 240 main image written as img0.yuv.
    ASSERT_TRUE(keys("p Enter", "Press Enter to continue...")) << pane();
    EXPECT_EQ(std::string::npos, pane().find("Can't make capture")) << pane();
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    std::string yuv = read_file(dir_ + "/img0.yuv");
    ASSERT_EQ(size_t(640 * 240), yuv.size()) << pane();
    EXPECT_NEAR(255, uint8_t(yuv[40 * 640 + 20 * 2 + 1]), 3) << "white bar";
    EXPECT_NEAR(29, uint8_t(yuv[40 * 640 + 260 * 2 + 1]), 3) << "blue bar";
    ASSERT_TRUE(keys("q Enter", "Exiting preview")) << pane();
    EXPECT_EQ(std::string::npos, read_file(record_).find("refused")) << "nothing refused";
}

// 'c' shrinks the crop to 90 % about its centre (left + half of what the width lost, the
// top likewise); 'g' grows the crop's width and height by 16 pixels and centres it in the
// sensor's crop bounds, half of the difference rounded down, so a view wider than the sensor
// starts left of it. 'R' (the whole sensor) and 'j' (95 % about the middle) lead to a crop of
// odd sides that the growing takes past the sensor's edges. Every crop is worked out here from
// the bounds of the installed description and the crop the preview started with.
TEST_F(CamprobeAcceptance, CentredZoomAndGrowGiveTheCameraTheirCrops)
{
    ASSERT_NO_FATAL_FAILURE(start_camprobe());
    rect full{};
    {
        size_t at = description_.find("\ncropcap ");
        ASSERT_NE(std::string::npos, at) << description_;
        ASSERT_EQ(4,
            sscanf(description_.c_str() + at,
                "\ncropcap %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &full.left, &full.top,
                &full.width, &full.height));
    }
    const std::vector<rect> started = crops_given(0);
    ASSERT_FALSE(started.empty()) << read_file(record_).substr(0, 4000);
    const rect base = started.back();
    const size_t from = read_file(record_).size();

    size_t menu = pane().size();
    ASSERT_TRUE(keys("z Enter", "Select:")) << pane();
    EXPECT_NE(std::string::npos, pane().find("    c - Centred zoom (90%)\r\n", menu)) << pane();
    EXPECT_NE(std::string::npos, pane().find("    g - Grow centred view (+16 pixels)\r\n", menu))
        << pane();

    rect crop = base;
    std::vector<rect> expected;
    std::string typed;
    for (char key : std::string("ccgRjggggg")) {
        rect next = crop;
        if (key == 'c') {
            next.width = crop.width * 90 / 100;
            next.height = crop.height * 90 / 100;
            next.left = crop.left + floor_half(crop.width - next.width);
            next.top = crop.top + floor_half(crop.height - next.height);
        } else if (key == 'g') {
            next.width = crop.width + 16;
            next.height = crop.height + 16;
            next.left = floor_half(full.width - next.width);
            next.top = floor_half(full.height - next.height);
        } else if (key == 'R') {
            next = full;
        } else { // 'j', the middle anchors
            next.width = crop.width * 95 / 100;
            next.height = crop.height * 95 / 100;
            next.left = crop.left + (crop.width - next.width) / 2;
            next.top = crop.top + (crop.height - next.height) / 2;
        }
        expected.push_back(crop = next);
        typed += std::string(1, key) + " Enter ";
    }
    // The last crop is wider and taller than the sensor by an odd amount.
    ASSERT_LT(expected.back().left, 0);
    ASSERT_LT(expected.back().top, 0);
    ASSERT_EQ(1, (full.width - expected.back().width) & 1);

    // The zoom factors shown after the last step: the base crop's sides over the crop's.
    char factors[64];
    snprintf(factors, sizeof factors, "Zoom: X=%4.2f, Y=%4.2f",
        double(float(uint32_t(float(base.width) / float(crop.width) * 65536.0f)) / 65536.0f),
        double(float(uint32_t(float(base.height) / float(crop.height) * 65536.0f)) / 65536.0f));
    std::vector<rect> given;
    ASSERT_EQ(0, tmux("send-keys " + typed));
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return (given = crops_given(from)).size() >= expected.size(); },
        std::chrono::seconds(8)));
    std::string got, want;
    for (const rect& r : given)
        got += text(r) + "\n";
    for (const rect& r : expected)
        want += text(r) + "\n";
    EXPECT_EQ(want, got) << "from the base crop " << text(base) << " in bounds " << text(full);
    ASSERT_TRUE(keys("q Enter", "Choice: ")) << pane();
    EXPECT_NE(std::string::npos, pane().find(factors, menu)) << factors << "\n" << pane();
    EXPECT_EQ(std::string::npos, pane().find("setcrop_video_capture failed")) << pane();
    ASSERT_TRUE(keys("q Enter", "Exiting preview")) << pane();
}

// The preview's 3A in camprobe's session: the server camprobe started follows every change of
// the scene in front of the sensor, as it does for any client. camprobe streams the pictures
// from the camera node while the server sets the sensor's exposure and gain and the
// previewer's white balance on the same camera; each change of luminance and colour
// temperature (written to the camera's trigger) must bring the sensor's light to where the
// scene meets the tuning's target and the previewer's red and blue gains to the sensor's
// neutral gains for that light, both from the simulator's light model.
TEST_F(CamprobeAcceptance, ExposureAndWhiteBalanceFollowEverySceneChange)
{
    ASSERT_NO_FATAL_FAILURE(start_camprobe());
    struct Light {
        double luminance;
        uint32_t kelvin;
    };
    const Light changes[] = {{70, 5000}, {4000, 5000}, {400, 3000}, {1000, 6500}, {100, 5000},
        {2000, 3000}, {80, 6500}, {4000, 3000}, {200, 5000}, {3000, 6500}, {60, 3000}, {800, 5000},
        {1500, 6500}, {400, 5000}};
    RecordTail tail(record_);
    for (const Light& scene : changes) {
        ASSERT_TRUE(trigger("scene " + std::to_string(scene.luminance) + " "
            + std::to_string(scene.kelvin) + "\n"));
        double red, blue;
        isp_scene_neutral_gains(scene.kelvin, &red, &blue);
        const double want = red / blue;
        double expected = 0, ratio = 0;
        const bool followed = zjx::testing::wait_until(
            [&] {
                tail.read();
                if (tail.exposure <= 0 || tail.coef[1] == 0 || tail.coef[2] == 0)
                    return false;
                // The previewer's gains in the statistics' order Gr, R, B, Gb (32 = 1.0).
                double gains[4];
                for (int c = 0; c < 4; ++c)
                    gains[c] = tail.coef[c] / 32.0;
                gains[3] = gains[0];
                ratio = gains[1] / gains[2];
                expected = truth(scene.luminance, scene.kelvin, gains);
                const double light = isp_scene_light(uint32_t(tail.exposure), tail.gain);
                return std::abs(ratio - want) <= want * 0.08 && light > expected * 0.88
                    && light < expected * 1.12;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(followed) << scene.luminance << " cd/m2 at " << scene.kelvin << " K: light "
                              << isp_scene_light(uint32_t(tail.exposure), tail.gain) << " against "
                              << " against " << want;
    }

    // A scene too dark for the exposure's limits: the light stops at the longest exposure and
    // highest gain the tuning allows, and the preview on the panel is the darker picture the
    // light model gives for that light, the white balance the previewer was given and the
    // scene's 5000 K (the 160 x 120 frame's grey ramp, half way across: 128 of 255 in the
    // scene).
    ASSERT_TRUE(trigger("scene 30 5000\n"));
    double last = -1;
    auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            tail.read();
            const double now = isp_scene_light(uint32_t(tail.exposure), tail.gain);
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since > std::chrono::seconds(1);
        },
        std::chrono::seconds(10)));
    isp_picture_light dim = {30, 5000, uint32_t(tail.exposure), int32_t(tail.gain),
        {tail.coef[0] / 32.0, tail.coef[1] / 32.0, tail.coef[2] / 32.0, tail.coef[3] / 32.0},
        tail.digital / 256.0};
    double raw[3], rgb[3];
    isp_scene_lit_pattern(80, 100, 160, 120, dim, raw, rgb);
    const double expected = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    EXPECT_LT(expected, 128 * 0.8) << "the scene stays darker than the exposure can make up";
    int shown = -1;
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            const std::string panel = read_file(dir_ + "/panel.uyvy");
            shown = panel.size() == size_t(320 * 120) ? uint8_t(panel[100 * 320 + 80 * 2 + 1]) : -1;
            return std::abs(shown - expected) <= 4;
        },
        std::chrono::seconds(5)))
        << "the ramp shows " << shown << ", the light model " << expected;
    ASSERT_TRUE(keys("q Enter", "Exiting preview")) << pane();
}

} // namespace
