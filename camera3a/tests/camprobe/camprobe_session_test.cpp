// Scripted camprobe sessions in a terminal (tmux, keys sent with send-keys) against kelvard on
// the simulated camera: start-up with preview, settings from the menus, the frame rate, zoom,
// still captures whose files and shown snapshots are checked against the camera's test scene,
// and quit.
// The process runs in a private mount namespace for the fixed paths of the programs.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "private_root.h"
#include "sim_fnv1a.h"
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ("", enter_private_root()) << "private mount namespace"; }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CamprobeSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch_.path();
        trigger_ = dir_ + "/isp.trigger";
        ASSERT_EQ(0, mkfifo(trigger_.c_str(), 0600));
        // The sensor is read out binned 2 x 2 (328 x 249 of its 656 x 498 pixels); the crop
        // bounds are the previewer's 320 x 246 of that image.
        std::ofstream(dir_ + "/camera.conf")
            << "record " << dir_ << "/isp.log\ntrigger " << trigger_
            << "\nframe_period_ms 20\nstat aewb 82944\nstat af 4096\n"
            << "device /dev/video5\ncard omap3isp/imx072/none/rt8515\npixfmt UYVY BA10\n"
               "format UYVY 640 480\nmax_size 656 498\ncropcap 0 0 320 246\ncrop 0 0 320 246\n"
               "parm 1 30\nsensor_info 96000000 0 0 328 249 0 0 656 498 2 2\n"
               "control 0x980911 Exposure 1 1 33000 1 10000\ncontrol 0x980913 Gain 1 0 255 1 16\n"
               "control 0x9a0912 Strobe 2 0 1 1 0\ncontrol 0x9a0913 Timeout 1 0 500000 1 100000\n"
               "control 0x9a0914 Flash 1 0 100 1 0\ncontrol 0x9a0915 Torch 1 0 100 1 0\n"
               "control 0x9a0916 Indicator 1 0 100 1 0\n"
            << "device /dev/video11\ncard omap3isp/private/none/none\npixfmt BA10 UYVY\n"
            << "device /dev/video12\ncard omap3/prev-resz//\nresizer prv2rsz\n"
            << "device /dev/video3\ncard omap3isp/private/none/none\n"
            << "device /dev/video1\ndisplay " << dir_ << "/panel.uyvy\n"
            << "device /dev/video2\ndisplay " << dir_ << "/overlay.uyvy\n"
            << "device /dev/omap-resizer\ncard omap3/resizer//\nresizer rsz\n";
        std::ofstream(dir_ + "/table")
            << "/dev/video5=isp:" << dir_ << "/camera.conf\n/dev/video1=isp:" << dir_
            << "/camera.conf\n/dev/video2=isp:" << dir_ << "/camera.conf\n/dev/video3=isp:" << dir_
            << "/camera.conf\n/dev/video11=isp:" << dir_
            << "/camera.conf\n/dev/video12=isp:" << dir_
            << "/camera.conf\n/dev/omap-resizer=isp:" << dir_ << "/camera.conf\n";
        // The same without the phone's key device.
        std::string table = read_file(dir_ + "/table");
        std::ofstream(dir_ + "/table.nokeys") << table;
        std::ofstream(dir_ + "/keys").flush(); // the key device's backing file
        std::ofstream(dir_ + "/table", std::ios::app)
            << "/dev/input/event0=evdev:" << dir_ << "/keys\n";
        const char* dtp = getenv("TUNING_DTP");
        std::ofstream("/etc/vadazed/du3v.conf")
            << "[VFinder]\nH3A_SIZE_WIDTH = 12\n[HAL_VFinder]\nVIDEO = /dev/video5\nSENSOR = "
               "/dev/video11\n"
               "FLASH = VIDEO\nCCDC = /dev/video3\nAEWB = CCDC\nAF = CCDC\nHIST = CCDC\nPREVIEWER "
               "= CCDC\n"
               "RESIZER = /dev/video5\n"
               "[ShotMill]\nRAW_FORMAT = BAYER10_GRBG\n"
               "[HAL_ShotMill]\nVIDEO = /dev/video5\nFLASH = VIDEO\nSENSOR = /dev/video11\n"
               "VIDEO1 = /dev/video11\nRESIZER = /dev/video12\n"
               "[omap3isp/imx072/none/rt8515]\nDTP = "
            << dtp << "\n";
        env_ = "LD_PRELOAD='" + std::string(getenv("ZJX_DEVSIM_PRELOAD")) + "' ZJX_DEVSIM=@" + dir_
            + "/table";
        sim_process_options options;
        options.argv = {getenv("KELVARD")};
        options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
            "ZJX_DEVSIM=@" + dir_ + "/table", "ZQTDBG_KELVARD=--dbgstd=" + dir_ + "/kelvard.log"};
        ASSERT_EQ(0, sim_process_start(options, &server_));
        socket_ = dir_ + "/tmux.sock";
        // Frames for the captures, whether or not a viewfinder has subscribed its events: a
        // frame every 10 ms, and between frames a wait on the stop descriptor.
        stop_ = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stop_, 0);
        pump_ = std::thread([this] {
            for (;;) {
                int fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!write(fd, "frame\n", 6);
                    close(fd);
                }
                pollfd stop{stop_, POLLIN, 0};
                int r = poll(&stop, 1, 10);
                if (r > 0 || (r < 0 && errno != EINTR))
                    return;
            }
        });
    }

    void TearDown() override
    {
        if (stop_ >= 0) {
            const uint64_t one = 1;
            (void)!write(stop_, &one, sizeof(one));
        }
        if (pump_.joinable())
            pump_.join();
        if (stop_ >= 0)
            close(stop_);
        tmux("kill-server");
        if (server_.pid > 0) {
            kill(server_.pid, SIGKILL);
            sim_process_output out;
            sim_process_finish(&server_, 5000, &out);
        }
    }

    int tmux(const std::string& arguments)
    {
        std::string command = "tmux -S " + socket_ + " " + arguments + " >/dev/null 2>&1";
        return system(command.c_str());
    }

    std::string pane() { return read_file(dir_ + "/pane.log"); }

    // Waits for the text to appear in the pane past the offset (what was there before a key).
    bool wait_for_text(const std::string& text, size_t from = 0)
    {
        return zjx::testing::wait_until(
            [&] { return pane().find(text, from) != std::string::npos; }, std::chrono::seconds(30));
    }
    // Sends keys and waits for the text they bring.
    bool keys(const std::string& keys, const std::string& text)
    {
        size_t from = pane().size();
        return tmux("send-keys " + keys) == 0 && wait_for_text(text, from);
    }

    zjx::testing::ScratchDir scratch_{"camprobe_session"};
    std::string dir_, trigger_, env_, socket_;
    sim_process server_;
    int stop_ = -1; // eventfd: ends the frame pump
    std::thread pump_;
};

TEST_F(CamprobeSession, PreviewMenusZoomAndCaptureFromTheTerminal)
{
    ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
    (void)tmux_tool;
    std::string command = "env " + env_ + " " + getenv("CAMPROBE")
        + " -w 320 -h 240 -x 160 -y 120 --yuv --snapshot -s --mknote --lsc --ipp -d utlprev+3 "
          "--dbgstd="
        + dir_ + "/camprobe.log";
    ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
    ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
    ASSERT_TRUE(wait_for_text("Choice: ")) << pane() << read_file(dir_ + "/camprobe.log");
    // The preview reaches the display: the scene's bars (white on the left, blue at 6/8) in
    // the 160 x 120 UYVY preview frame on the panel.
    std::string shown;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return (shown = read_file(dir_ + "/panel.uyvy")).size() == size_t(320 * 120); },
        std::chrono::seconds(10)))
        << shown.size();
    EXPECT_NEAR(255, uint8_t(shown[20 * 320 + 10 * 2 + 1]), 2);
    EXPECT_NEAR(29, uint8_t(shown[20 * 320 + 133 * 2 + 1]), 2);
    std::string log = read_file(dir_ + "/isp.log");
    EXPECT_NE(std::string::npos, log.find("VIDIOC_S_FBUF flags=0x10")) << "global alpha, no keys";
    EXPECT_NE(std::string::npos, log.find("VIDIOC_S_CROP type=1 left=0 top=3 width=320 height=240"))
        << "the preview's 4:3 part of the sensor";
    EXPECT_EQ(std::string::npos, log.find("AEWB grid refused")) << "every grid fits the driver's";
    // Settings from the menus: the effect, then the brightness (150 is held to 100); the
    // brightness action reads the server's settings first, so the screen's effect is the one
    // the server kept. The open submenu is drawn under its item.
    ASSERT_TRUE(keys("s Enter", "\t\033[1mg - \033[0mGeneral")) << pane();
    ASSERT_TRUE(keys("g Enter", "\t\t\033[1me - \033[0mEffects")) << pane();
    ASSERT_TRUE(keys("e Enter", "Type '13' for ICAM_EFFECT_COOL")) << pane();
    ASSERT_TRUE(keys("1 Enter", "Choice: ")) << pane();
    ASSERT_TRUE(keys("b Enter", "Set Brightness [-100..100]: ")) << pane();
    ASSERT_TRUE(keys("150 Enter", "Choice: ")) << pane();
    // Text that is no number counts as 0 and goes with its line: its last letter ('c',
    // contrast) is not taken for a key.
    ASSERT_TRUE(keys("h Enter", "Set Sharpness [-100..100]: ")) << pane();
    {
        size_t from = pane().size();
        ASSERT_TRUE(keys("abc Enter", "Choice: ")) << pane();
        EXPECT_EQ(std::string::npos, pane().find("Set Contrast", from)) << pane();
    }
    ASSERT_TRUE(keys("t Enter", "Type '1' for ICAM_TORCH_LIGHT_ON")) << pane();
    ASSERT_TRUE(keys("5 Enter", "Invalid torch!\r\nApplaying default.")) << pane();
    ASSERT_TRUE(keys("q Enter", "\t\033[1mg - \033[0mGeneral")) << pane();
    // A manual focus position is asked again until it lies in 0..100.
    ASSERT_TRUE(keys("f Enter", "\t\t\033[1mm - \033[0mMode")) << pane();
    ASSERT_TRUE(keys("m Enter", "Type '9' for ICAM_FOCUS_MODE_AF_CONTINUOUS_EXTENDED")) << pane();
    ASSERT_TRUE(keys("1 Enter", "Manual position range [0, 100]")) << pane();
    ASSERT_TRUE(keys("150 Enter", "Manual position out of range!")) << pane();
    ASSERT_TRUE(keys("40 Enter", "Choice: ")) << pane();
    ASSERT_TRUE(keys("q Enter", "\t\033[1mf - \033[0mFocus")) << pane();
    {
        size_t from = pane().size();
        ASSERT_TRUE(keys("s Enter", "Preview:            \033[1m160 x 120\033[0m")) << pane();
        std::string screen = pane().substr(from);
        EXPECT_NE(std::string::npos, screen.find("Effects:        \033[1mSepia\033[0m")) << screen;
        EXPECT_NE(std::string::npos, screen.find("Brightness:     \033[1m100\033[0m")) << screen;
        EXPECT_NE(std::string::npos, screen.find("Sharpness:      \033[1m0\033[0m")) << screen;
        EXPECT_NE(std::string::npos, screen.find("Torch light:    \033[1mOFF\033[0m")) << screen;
        size_t focus = screen.find("    Auto Focus:");
        ASSERT_NE(std::string::npos, focus) << screen;
        EXPECT_EQ(
            screen.find("mode:           \033[1mManual\033[0m", focus), screen.find("mode:", focus))
            << screen;
        EXPECT_NE(std::string::npos, screen.find("focus manual:   \033[1m40\033[0m", focus))
            << screen;
    }
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    // The frame rate: the preview stops, the camera takes 1/15 s a frame, the preview goes on.
    ASSERT_TRUE(keys("e Enter", "\t\t\033[1mf - \033[0mFrame-Rate")) << pane();
    ASSERT_TRUE(keys("f Enter", "Type '3' for 15 fps")) << pane();
    ASSERT_TRUE(keys("3 Enter", "Choice: ")) << pane();
    EXPECT_NE(std::string::npos,
        read_file(dir_ + "/isp.log")
            .find("VIDIOC_S_PARM type=1 capability=0x0 capturemode=0 "
                  "numerator=1 denominator=15"));
    // Choice 0: a variable AE frame rate, the camera back at 30 frames a second.
    size_t before = read_file(dir_ + "/isp.log").size();
    ASSERT_TRUE(keys("f Enter", "Type '0' for variable frame-rate")) << pane();
    ASSERT_TRUE(keys("0 Enter", "Choice: ")) << pane();
    EXPECT_NE(std::string::npos,
        read_file(dir_ + "/isp.log")
            .find("VIDIOC_S_PARM type=1 capability=0x0 capturemode=0 numerator=1 denominator=30",
                before));
    ASSERT_TRUE(keys("q Enter", "\t\033[1me - \033[0mExposure")) << pane();
    // With its debug bit, the preview thread counts the frames of each second.
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            return read_file(dir_ + "/camprobe.log").find("preview_thread: Frame rate is ")
                != std::string::npos;
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(keys("q Enter", "\033[1mz - \033[0mChange Zoom")) << pane();
    // Zoom: one quick step about the middle, one keeping the right and bottom edges, a smooth
    // zoom keeping the left and top edges, then back to the base crop and to the whole sensor,
    // a centred grow and a centred zoom.
    // Each crop the camera is given, from the base crop {0, 3, 320, 240}.
    ASSERT_TRUE(keys("z Enter", "Zoom mode:  Zoom: X=1.00, Y=1.00")) << pane();
    ASSERT_TRUE(keys("j Enter", "Zoom: X=1.05, Y=1.05")) << pane();
    ASSERT_TRUE(keys("h v Enter", "Vertical center:    - Bottom")) << pane();
    ASSERT_TRUE(keys("j Enter", "Zoom: X=1.11, Y=1.11")) << pane();
    ASSERT_TRUE(keys("h v Enter", "Vertical center:    - Top")) << pane();
    ASSERT_TRUE(keys("s Enter", "Zoom: X=1.39, Y=1.40")) << pane();
    ASSERT_TRUE(keys("r Enter", "Zoom: X=1.00, Y=1.00")) << pane();
    ASSERT_TRUE(keys("R Enter", "Zoom: X=1.00, Y=0.98")) << pane();
    // A centred grow past the whole sensor, then a centred zoom of that view.
    ASSERT_TRUE(keys("g Enter", "Zoom: X=0.95, Y=0.92")) << pane();
    ASSERT_TRUE(keys("c Enter", "Zoom: X=1.06, Y=1.02")) << pane();
    ASSERT_TRUE(keys("r q Enter", "Choice: ")) << pane();
    // The face-tracking box: '9' is the grid's bottom right cell of the 160 x 120 preview; a
    // key that names no cell sends nothing.
    ASSERT_TRUE(keys("t Enter", "  n. Disable face tracking")) << pane();
    ASSERT_TRUE(keys("9 Enter", "next Press <ENTER>")) << pane();
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    EXPECT_NE(std::string::npos,
        read_file(dir_ + "/camprobe.log").find("l =   106, t =    80, w =    52, h =    39"));
    ASSERT_TRUE(keys("T Enter", "  n. Disable face tracking")) << pane();
    ASSERT_TRUE(keys("x Enter", "Choice: ")) << pane();
    // The run through whole ranges with every test switched off still resets the modes and
    // puts the settings it kept back: the effect and brightness set above come back.
    ASSERT_TRUE(keys("m Enter", "  r - Run selected test")) << pane();
    ASSERT_TRUE(keys("0123456789a Enter", "  a - Brightness    - Disable")) << pane();
    ASSERT_TRUE(keys("r Enter", "All tests complete, Press any key to continue...")) << pane();
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    {
        size_t from = pane().size();
        ASSERT_TRUE(keys("S Enter", "Preview:            \033[1m160 x 120\033[0m")) << pane();
        std::string screen = pane().substr(from);
        EXPECT_NE(std::string::npos, screen.find("Effects:        \033[1mSepia\033[0m")) << screen;
        EXPECT_NE(std::string::npos, screen.find("Brightness:     \033[1m100\033[0m")) << screen;
    }
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    {
        std::string crops;
        std::string all = read_file(dir_ + "/isp.log");
        for (size_t at = all.find("VIDIOC_S_CROP"); at != std::string::npos;
             at = all.find("VIDIOC_S_CROP", at + 1))
            crops += all.substr(at, all.find('\n', at) - at) + "\n";
        const char* expected[] = {
            "left=8 top=9 width=304 height=228\n",   // 95 % about the middle
            "left=24 top=21 width=288 height=216\n", // right and bottom edges kept (312, 237)
            "left=24 top=21 width=282 height=211\n", // smooth: 98 % a frame, left and top kept
            "left=24 top=21 width=276 height=206\n",
            "left=24 top=21 width=236 height=176\n",
            "left=24 top=21 width=231 height=172\n", // tenth step
            "left=0 top=3 width=320 height=240\n",   // r: the base crop
            "left=0 top=0 width=320 height=246\n",   // R: the whole sensor
            "left=-8 top=-8 width=336 height=262\n", // g: 16 pixels wider, centred
            "left=9 top=5 width=302 height=235\n",   // c: 90 % about the centre
            "left=0 top=3 width=320 height=240\n",
        };
        size_t from = 0;
        for (const char* crop : expected) {
            size_t at = crops.find(crop, from);
            ASSERT_NE(std::string::npos, at) << crop << " after " << from << ":\n" << crops;
            from = at + 1;
        }
    }
    ASSERT_TRUE(keys("p Enter", "Press Enter to continue..."))
        << pane() << read_file(dir_ + "/camprobe.log");
    EXPECT_EQ(std::string::npos, pane().find("Can't make capture")) << pane();
    // While the capture waits for Enter the snapshot is on the panel as the capture made it.
    EXPECT_EQ(read_file(dir_ + "/img0_snapshot.yuv"), read_file(dir_ + "/panel.uyvy"));
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    // Preview and capture gave the sensor only exposures its control takes (1 to 33000 us).
    {
        std::string all = read_file(dir_ + "/isp.log");
        int exposures = 0;
        for (size_t at = all.find("VIDIOC_S_EXT_CTRLS"); at != std::string::npos;
             at = all.find("VIDIOC_S_EXT_CTRLS", at + 1)) {
            size_t found = all.find(" 0x980911=", at);
            if (found == std::string::npos || found > all.find('\n', at))
                continue;
            long us = strtol(all.c_str() + found + 10, nullptr, 10);
            exposures++;
            EXPECT_TRUE(us >= 1 && us <= 33000) << us;
        }
        EXPECT_GT(exposures, 0);
    }
    // The snapshot reached the panel: a frame shown on the display holds exactly the bytes of
    // the snapshot file (checked against the scene below), and the preview goes on afterwards
    // without the display refusing a buffer it still held.
    {
        std::string snap = read_file(dir_ + "/img0_snapshot.yuv");
        char digest[32];
        snprintf(digest, sizeof digest, "fnv1a=%08x", sim_fnv1a(snap));
        size_t at = 0;
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                log = read_file(dir_ + "/isp.log");
                at = log.find(digest);
                return at != std::string::npos
                    && log.find("DISPLAY show", at + 1) != std::string::npos;
            },
            std::chrono::seconds(10)))
            << "snapshot " << digest << " shown, then the preview again";
        // Shown while the camera was stopped for the capture, not a preview frame alike.
        size_t off = log.rfind("/dev/video5 VIDIOC_STREAMOFF", at);
        ASSERT_NE(std::string::npos, off);
        EXPECT_EQ(std::string::npos, log.substr(off, at - off).find("/dev/video5 VIDIOC_STREAMON"));
    }
    ASSERT_EQ(0, tmux("send-keys q Enter"));
    ASSERT_TRUE(wait_for_text("Exiting preview")) << pane();
    log = read_file(dir_ + "/isp.log");
    EXPECT_EQ(std::string::npos, log.find("refused: already queued"));

    // The main image: 320 x 240 UYVY of the scene's bars (white on the left, blue at 6/8).
    std::string yuv = read_file(dir_ + "/img0.yuv");
    ASSERT_EQ(size_t(640 * 240), yuv.size()) << pane();
    EXPECT_NEAR(255, uint8_t(yuv[40 * 640 + 20 * 2 + 1]), 2);
    EXPECT_NEAR(29, uint8_t(yuv[40 * 640 + 266 * 2 + 1]), 2);
    struct stat st;
    ASSERT_EQ(0, stat((dir_ + "/img0.yuv").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    std::string snapshot = read_file(dir_ + "/img0_snapshot.yuv");
    EXPECT_EQ(size_t(320 * 120), snapshot.size());
    EXPECT_EQ(size_t(16480), read_file(dir_ + "/img0_ShotMill.mknote").size());
    // The lens-shading table of the capture and its post-processing parameters (the generator
    // reported none of its own: the defaults, of no version).
    EXPECT_FALSE(read_file(dir_ + "/img0.lsc").empty()) << pane();
    EXPECT_EQ("IPP Parameters of unknown version", read_file(dir_ + "/img0_ipp.txt"));
}

// A high-performance capture reports where the snapshot lies in the main image; the main image
// is shown through that window, scaled to the preview by the memory-to-memory resizer with an
// 8-pixel margin round the window, kept inside the image. When the resizer cannot reach the
// preview's size in one pass (at most a quarter), it goes through an image of about 1/3.5 of
// the main one (width a multiple of 32, height of 16).
struct hp_case {
    const char* name;
    const char* size; // the capture size asked for
    bool two_passes;
};
void PrintTo(const hp_case& c, std::ostream* os) { *os << c.name; }
class CamprobeHighPerformance : public CamprobeSession,
                                public ::testing::WithParamInterface<hp_case> { };

TEST_P(CamprobeHighPerformance, ShowsTheSnapshotWindowThroughTheResizer)
{
    ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
    (void)tmux_tool;
    std::string command = "env " + env_ + " " + getenv("CAMPROBE") + " --mode hp " + GetParam().size
        + " -x 160 -y 120 -s --cap_exposure 1234 --cap_dgain 7 -d utlicap+0,2 --dbgstd=" + dir_
        + "/camprobe.log";
    ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
    ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
    ASSERT_TRUE(wait_for_text("Choice: ")) << pane();
    ASSERT_TRUE(keys("p Enter", "Press Enter to continue..."))
        << pane() << read_file(dir_ + "/camprobe.log");
    // The capture is announced with the size it was configured with: the size asked for when
    // the high-performance limits hold it (the larger size is cut to those limits).
    int asked_w = 0, asked_h = 0;
    ASSERT_EQ(2, sscanf(GetParam().size, "-w %d -h %d", &asked_w, &asked_h));
    char done[80];
    snprintf(
        done, sizeof done, "Capturing done:   Successful, width=%4d, height=%4d", asked_w, asked_h);
    const std::string terminal = read_file(dir_ + "/pane.log");
    EXPECT_NE(std::string::npos,
        terminal.find(GetParam().two_passes ? "Capturing done:   Successful, width=" : done))
        << terminal;
    std::string log = read_file(dir_ + "/camprobe.log");
    // The manual-control dump takes the command line's capture exposure and digital gain.
    const size_t dump = log.find("camprobe_capture: shotMill test : Manual Control debug :\n");
    ASSERT_NE(std::string::npos, dump) << log;
    EXPECT_EQ(0u, log.compare(dump + 57, 26, "  shutter_usec       1234\n"))
        << log.substr(dump, 400);
    EXPECT_NE(std::string::npos, log.find("\n  digital_gain       7\n", dump));
    int left = -1, top = -1, width = -1, height = -1;
    size_t at = log.find("Snapshot crop: ");
    ASSERT_NE(std::string::npos, at) << log;
    ASSERT_EQ(4,
        sscanf(log.c_str() + at, "Snapshot crop: left= %d, top = %d, width = %d, height = %d",
            &left, &top, &width, &height))
        << log.substr(at, 100);
    std::string isp = read_file(dir_ + "/isp.log");
    int w = 0, h = 0;
    size_t first = isp.find("/dev/omap-resizer RSZ config in=");
    ASSERT_NE(std::string::npos, first) << isp;
    ASSERT_EQ(2, sscanf(isp.c_str() + first, "/dev/omap-resizer RSZ config in=%dx%d", &w, &h));
    int cl = left - 8, ct = top - 8, cw = width + 16, ch = height + 16;
    if (cl < 0)
        cw += cl, cl = 0;
    if (ct < 0)
        ch += ct, ct = 0;
    cw = cl + cw > w ? w - cl : cw;
    ch = ct + ch > h ? h - ct : ch;
    char runs[2][128];
    if (!GetParam().two_passes) {
        snprintf(runs[0], sizeof runs[0], "RSZ run 1 in=%dx%d crop=%d,%d,%d,%d out=160x120 done", w,
            h, cl, ct, cw, ch);
        snprintf(runs[1], sizeof runs[1], "/dev/video1 DISPLAY show");
    } else {
        int tw = (w * 10 / 35 + 31) & ~31, th = (h * 10 / 35 + 15) & ~15;
        snprintf(runs[0], sizeof runs[0], "RSZ run 1 in=%dx%d crop=%d,%d,%d,%d out=%dx%d done", w,
            h, cl, ct, cw, ch, tw, th);
        snprintf(runs[1], sizeof runs[1], "RSZ run 2 in=%dx%d crop=0,0,%d,%d out=160x120 done", tw,
            th, tw, th);
    }
    size_t run = isp.find(runs[0], first);
    ASSERT_NE(std::string::npos, run) << runs[0] << "\n" << isp.substr(first);
    run = isp.find(runs[1], run);
    ASSERT_NE(std::string::npos, run) << runs[1] << "\n" << isp.substr(first);
    EXPECT_NE(std::string::npos, isp.find("/dev/video1 DISPLAY show", run));
    // While the capture waits for Enter, the panel holds the scaled main image: the scene's
    // bars (white on the left, blue at 6/8) at the preview's size.
    std::string shown = read_file(dir_ + "/panel.uyvy");
    ASSERT_EQ(size_t(320 * 120), shown.size());
    EXPECT_NEAR(255, uint8_t(shown[20 * 320 + 10 * 2 + 1]), 4);
    EXPECT_NEAR(29, uint8_t(shown[20 * 320 + 133 * 2 + 1]), 4);
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    ASSERT_EQ(0, tmux("send-keys q Enter"));
    ASSERT_TRUE(wait_for_text("Exiting preview")) << pane();
}

// The preview's set-up and frame traces: the full, base and current crops (the preview's 4:3
// part of the 656 x 498 sensor, left 0, top 3), the crop the driver settled on, the camera
// buffers, the streaming start and each frame moving from the camera to the display.
TEST_F(CamprobeSession, PreviewTracesTheCropsAndTheFrames)
{
    ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
    (void)tmux_tool;
    std::string command = "env " + env_ + " " + getenv("CAMPROBE")
        + " -w 320 -h 240 -x 160 -y 120 -d utlprev+0-2,5 --dbgstd=" + dir_ + "/camprobe.log";
    ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
    ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
    ASSERT_TRUE(wait_for_text("Choice: ")) << pane();
    std::string log;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            return (log = read_file(dir_ + "/camprobe.log")).find("captured is displayed\n")
                != std::string::npos;
        },
        std::chrono::seconds(10)))
        << log;
    for (const char* line : {"init_camera: FULL   : l=    0 t=    0 w=  320 h=  246\n",
             "init_camera: BASE   : l=    0 t=    3 w=  320 h=  240\n",
             "init_camera: CURRENT: l=    0 t=    3 w=  320 h=  240\n",
             "init_camera: S_CROP : l=    0 t=    3 w=  320 h=  240\n",
             "init_camera: G_CROP : l=    0 t=    3 w=  320 h=  240\n",
             "init_camera: Requesting 4 buffers of type V4L2_MEMORY_USERPTR\n",
             "init_camera: Camera Driver allowed 4 buffers\n",
             "start_streaming: Camrea VIDIOC_STREAMON - Before\n",
             "start_streaming: Camrea VIDIOC_STREAMON - After\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << log;
    const size_t captured = log.find("preview_thread: Buffer ");
    ASSERT_NE(std::string::npos, captured) << log;
    EXPECT_NE(
        std::string::npos, log.find("preview_thread: Try to diplay captured buffer ", captured))
        << log;
    EXPECT_NE(std::string::npos, read_file(dir_ + "/isp.log").find("VIDIOC_G_CROP"));
    ASSERT_EQ(0, tmux("send-keys q Enter"));
    ASSERT_TRUE(wait_for_text("Exiting preview")) << pane();
}

// A resizer that refuses its buffers: each pass names the side it failed on after the resize
// ("resize_image: (SRC) REQBUF failed. - <error>"), the temporary image cannot be made either,
// and the capture still ends.
TEST_F(CamprobeSession, RefusedResizerBuffersAreNamedBySide)
{
    ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
    (void)tmux_tool;
    // The resizer is the last device of the description.
    std::ofstream(dir_ + "/camera.conf", std::ios::app) << "fail RSZ_REQBUF EINVAL\n";
    std::string command = "env " + env_ + " " + getenv("CAMPROBE")
        + " --mode hp -w 320 -h 240 -x 160 -y 120 -s --dbgstd=" + dir_ + "/camprobe.log";
    ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
    ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
    ASSERT_TRUE(wait_for_text("Choice: ")) << pane();
    ASSERT_TRUE(keys("p Enter", "Press Enter to continue..."))
        << pane() << read_file(dir_ + "/camprobe.log");
    const std::string log = "\n" + read_file(dir_ + "/camprobe.log"); // each line after a \n
    const std::string line
        = "\nresize_image: (SRC) REQBUF failed. - " + std::string(strerror(EINVAL)) + "\n";
    const size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << "the temporary pass too\n" << log;
    EXPECT_NE(std::string::npos, log.find("Can't make temporary buffer\n", first)) << log;
    EXPECT_NE(std::string::npos, read_file(dir_ + "/isp.log").find("RSZ_REQBUF refused errno=22"));
    ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    ASSERT_EQ(0, tmux("send-keys q Enter"));
    ASSERT_TRUE(wait_for_text("Exiting preview")) << pane();
}

// Each single auto focus with --mknote_af saves the maker note read after it, numbered by its
// own count from 0 (not by the captures), each save announced on the terminal.
TEST_F(CamprobeSession, EachAutoFocusSavesItsMakerNoteUnderItsOwnNumber)
{
    ZJX_REQUIRE_TOOL(tmux_tool, "tmux", "tmux");
    (void)tmux_tool;
    std::string command = "env " + env_ + " " + getenv("CAMPROBE")
        + " -w 320 -h 240 -x 160 -y 120 --mknote_af --dbgstd=" + dir_ + "/camprobe.log";
    ASSERT_EQ(0, tmux("new-session -d -x 100 -y 40 -c " + dir_ + " \"" + command + "\""));
    ASSERT_EQ(0, tmux("pipe-pane -o 'cat >> " + dir_ + "/pane.log'"));
    ASSERT_TRUE(wait_for_text("Choice: ")) << pane() << read_file(dir_ + "/camprobe.log");
    for (int run = 0; run < 3; ++run) {
        const std::string name = "img" + std::to_string(run) + "_AutoFocus.mknote";
        ASSERT_TRUE(keys("f Enter", "Press any key to continue...")) << pane();
        EXPECT_NE(std::string::npos, pane().find("Saving: file " + name)) << pane();
        ASSERT_TRUE(keys("Enter", "Choice: ")) << pane();
    }
    for (int run = 0; run < 3; ++run) {
        const std::string name = "img" + std::to_string(run) + "_AutoFocus.mknote";
        EXPECT_EQ(size_t(16480), read_file(dir_ + "/" + name).size()) << name;
    }
    ASSERT_EQ(0, tmux("send-keys q Enter"));
    ASSERT_TRUE(wait_for_text("Exiting preview")) << pane();
}

// A camera whose pixels are not square (11:10): the preview's crop is the largest centred part
// of the sensor's default crop that shows 4:3 in physical units, 298.2 pixels wide (246 x 4 / 3
// x 10 / 11), taken to the even 298, the whole height.
TEST_F(CamprobeSession, PreviewCropKeepsTheAspectRatioOfNonSquarePixels)
{
    std::string conf = read_file(dir_ + "/camera.conf");
    conf.replace(conf.find("cropcap 0 0 320 246"), 19, "cropcap 0 0 320 246 0 0 320 246 11 10");
    std::ofstream(dir_ + "/camera.conf") << conf;
    sim_process_options options;
    options.argv = {getenv("CAMPROBE"), "-w", "320", "-h", "240", "-x", "160", "-y", "120",
        "--dbgstd=" + dir_ + "/aspect.log"};
    options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
        "ZJX_DEVSIM=@" + dir_ + "/table"};
    sim_process program;
    ASSERT_EQ(0, sim_process_start(options, &program));
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            return read_file(dir_ + "/isp.log").find("VIDIOC_S_CROP type=1 ") != std::string::npos;
        },
        std::chrono::seconds(10)));
    kill(program.pid, SIGKILL);
    sim_process_output out;
    sim_process_finish(&program, 5000, &out);
    std::string log = read_file(dir_ + "/isp.log");
    size_t at = log.find("VIDIOC_S_CROP type=1 ");
    ASSERT_NE(std::string::npos, at) << log.substr(0, 4000);
    EXPECT_EQ("VIDIOC_S_CROP type=1 left=11 top=0 width=298 height=246",
        log.substr(at, log.find('\n', at) - at));
}

// Without the key device the program stops its idle preview and ends with status 0.
TEST_F(CamprobeSession, EndsWhenTheKeyDeviceIsMissing)
{
    sim_process_options options;
    options.argv
        = {getenv("CAMPROBE"), "-x", "160", "-y", "120", "--dbgstd=" + dir_ + "/nokeys.log"};
    options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
        "ZJX_DEVSIM=@" + dir_ + "/table.nokeys"};
    sim_process program;
    ASSERT_EQ(0, sim_process_start(options, &program));
    sim_process_output out;
    sim_process_finish(&program, 20000, &out);
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(WIFEXITED(out.wait_status) && WEXITSTATUS(out.wait_status) == 0)
        << out.wait_status << out.standard_output;
    EXPECT_NE(
        std::string::npos, read_file(dir_ + "/nokeys.log").find("Failed to open event device"));
    EXPECT_EQ(std::string::npos, out.standard_output.find("Trying Init2A")) << out.standard_output;
    // The preview thread runs on its 512 KiB stack and is joined at the end.
    EXPECT_NE(
        std::string::npos, out.standard_output.find("The preview thread stack size is 524288\n"))
        << out.standard_output;
    EXPECT_NE(std::string::npos, out.standard_output.find("joining preview thread\n\n"));
}

// A capture library that cannot be made (its configuration group lacks the raw format) ends
// the start-up with the library's set-up result: -1 for the refusal, -1 more for no handle.
TEST_F(CamprobeSession, EndsWhenTheCaptureLibraryCannotBeMade)
{
    std::string conf = read_file("/etc/vadazed/du3v.conf");
    const std::string raw = "RAW_FORMAT = BAYER10_GRBG\n";
    ASSERT_NE(std::string::npos, conf.find(raw));
    conf.erase(conf.find(raw), raw.size());
    std::ofstream("/etc/vadazed/du3v.conf") << conf;
    sim_process_options options;
    options.argv
        = {getenv("CAMPROBE"), "-x", "160", "-y", "120", "--dbgstd=" + dir_ + "/nolib.log"};
    options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
        "ZJX_DEVSIM=@" + dir_ + "/table"};
    sim_process program;
    ASSERT_EQ(0, sim_process_start(options, &program));
    sim_process_output out;
    sim_process_finish(&program, 20000, &out);
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(WIFEXITED(out.wait_status) && WEXITSTATUS(out.wait_status) == 254)
        << out.wait_status << out.standard_output;
    EXPECT_NE(std::string::npos, out.standard_output.find(" error creating shotmill library \n"));
    const std::string log = read_file(dir_ + "/nolib.log");
    for (const char* line :
        {"camprobe_init_capture: shotMill test : ERROR - capture_create() failed\n",
            "camprobe_init_capture: shotMill test : ERROR - capture_create() no handle returned\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line << log;
    EXPECT_EQ(std::string::npos, out.standard_output.find("Trying Init2A"));
}

// A main mailbox that cannot be made ends the start-up: the preview mailbox made before it is
// removed again, and the program ends with -1 before it opens the client library.
TEST_F(CamprobeSession, PreviewSetUpFailsWhenItsMainMailboxCannotBeMade)
{
    ASSERT_EQ(0, mkdir("/sqlite_stmt_journals/mq_3afw_main", 0700));
    sim_process_options options;
    options.argv
        = {getenv("CAMPROBE"), "-x", "160", "-y", "120", "--dbgstd=" + dir_ + "/noqueue.log"};
    options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
        "ZJX_DEVSIM=@" + dir_ + "/table"};
    sim_process program;
    ASSERT_EQ(0, sim_process_start(options, &program));
    sim_process_output out;
    sim_process_finish(&program, 20000, &out);
    EXPECT_FALSE(out.timed_out);
    EXPECT_TRUE(WIFEXITED(out.wait_status) && WEXITSTATUS(out.wait_status) == 255)
        << out.wait_status << out.standard_output;
    const std::string log = read_file(dir_ + "/noqueue.log");
    EXPECT_NE(
        std::string::npos, log.find("camprobe_preview_init: ERROR - Can't create main queue\n"))
        << log;
    EXPECT_NE(0, access("/sqlite_stmt_journals/mq_3afw_preview", F_OK)) << "preview pipe removed";
    EXPECT_EQ(std::string::npos, out.standard_output.find("Trying Init2A"));
    rmdir("/sqlite_stmt_journals/mq_3afw_main");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CamprobeHighPerformance,
    ::testing::Values(
        hp_case{"OnePass", "-w 320 -h 240", false}, hp_case{"TwoPasses", "-w 656 -h 492", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
