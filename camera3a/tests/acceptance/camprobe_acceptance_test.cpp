// Acceptance of the installed camera test program out/bin/camprobe, driven at a terminal (tmux)
// as a user drives it, against the installed kelvard on the installed simulated camera with
// the phone's display overlays and key device: the preview reaches the display panel showing
// the camera's test scene (colour bars: white on the left, blue at 6/8, BT.601 lumas 255 and
// 29), 'p' captures a still whose main image file shows the same scene, and 'q' quits.
#include "camera_rig.h"

namespace {

using camera_rig::read_file;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

class CamprobeAcceptance : public camera_rig::CameraRig {
protected:
    void TearDown() override
    {
        tmux("kill-server");
        CameraRig::TearDown();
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

} // namespace
