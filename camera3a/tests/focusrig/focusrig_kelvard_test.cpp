// Auto focus end to end: a client of the camera client library drives kelvard, which runs the
// auto-focus library on the simulated camera; the library moves the simulated voice-coil lens
// through the lens-control thread, and the simulated AF statistics peak where the subject is
// sharp. The process lives in a private mount namespace (fixed mailbox and configuration
// paths); frames come from the simulator's own 33 ms clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dtp_author.h"
#include "icam_msg.h"
#include "ivisora.h"
#include "private_root.h"
#include "sim_process.h"
#include "zjx/base/byte_order.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(enter_private_root(), "") << "private mount namespace"; }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The simulated lens: positions 0 to 1023, infinity sharp at 80, 10 cm at 800.
constexpr int kInfinity = 80, kMacro = 800;
int focus_position(double cm) { return int(kInfinity + (kMacro - kInfinity) * 10 / cm + 0.5); }

// AF state, result and the lens position the AF section of the maker note reports.
struct FocusReport {
    uint32_t state = 99, result = 0;
    int32_t final_position = -1;
    uint32_t iterations = 0, frames = 0, skipped = 0;
};

class FocusKelvard : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink("/etc/vadazed/du3v.conf");
        dir_ = scratch_.path();
        log_ = dir_ + "/dbg.log";
        trigger_ = dir_ + "/isp.trigger";
        ASSERT_EQ(mkfifo(trigger_.c_str(), 0600), 0);
        std::ofstream(dir_ + "/camera.conf")
            << "record " << dir_ << "/isp.log\ntrigger " << trigger_
            << "\nframe_period_ms 33\nstat aewb 8192\nstat af 20480\nsensor_delay 1\n"
               "scene 400 5000\nlens 0 1023 2 "
            << kInfinity << " " << kMacro << "\nsubject 100\n"
            << "device /dev/video0\ncard " << card_
            << "\npixfmt UYVY\n"
               "format UYVY 640 480\ncropcap 0 0 640 480\ncrop 0 0 640 480\nparm 1 30\n"
               "control 0x980911 Exposure 1 1 1000000 1 10000\n"
               "control 0x980913 Gain 1 0 255 1 0\n"
            << controls_
            << "sensor_info 96000000 0 0 1304 980 0 0 2608 1960 2 2\n"
               "device /dev/video1\ncard "
            << card_
            << "\n"
               "device /dev/video2\neeprom 20 200\n"
               "device /dev/video3\ncard omap3isp/private/none/none\n";
        std::ofstream(dir_ + "/table")
            << "/dev/video0=isp:" << dir_ << "/camera.conf\n/dev/video1=isp:" << dir_
            << "/camera.conf\n/dev/video2=isp:" << dir_ << "/camera.conf\n/dev/video3=isp:" << dir_
            << "/camera.conf\n";
        std::string error;
        ASSERT_TRUE(dtp_author_compile_file(getenv("TUNING_TEXT"), dir_ + "/imx072.dtp", &error))
            << error;
        ASSERT_TRUE(
            dtp_author_compile_file(getenv("AF_TUNING_TEXT"), dir_ + "/imx072_af.dtp", &error))
            << error;
        mkdir("/etc/vadazed", 0755);
        std::ofstream("/etc/vadazed/du3v.conf")
            << "[VFinder]\nH3A_SIZE_WIDTH = 12\n[HAL_VFinder]\nVIDEO = /dev/video0\nSENSOR = "
               "/dev/video1\nLENS = SENSOR\nFLASH = SENSOR\nCCDC = /dev/video3\nAEWB = CCDC\n"
               "AF = CCDC\nHIST = CCDC\nPREVIEWER = CCDC\nRESIZER = CCDC\nEEPROM = SENSOR\n["
            << card_ << "]\nDTP = " << dir_ << "/imx072.dtp\nDTP0 = " << dir_
            << "/imx072_af.dtp\nEEPROM = /dev/video2\n";
        sim_process_options options;
        options.argv = {getenv("KELVARD"), ICAM_DEFAULT_DEVICE};
        options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
            "ZJX_DEVSIM=@" + dir_ + "/table",
            "ZQTDBG_KELVARD=--dbgstd=" + log_ + " --debug=core+msg" + debug_};
        ASSERT_EQ(sim_process_start(options, &server_), 0);
        ASSERT_EQ(ICam_Create(&handle_), 0);
        ASSERT_EQ(ICam_Init(handle_), 0) << read_file(log_);
    }
    void TearDown() override
    {
        if (handle_) {
            (void)ICam_Release(handle_, 1);
            (void)ICam_Destroy(handle_);
        }
        if (server_.pid > 0) {
            sim_process_output out;
            if (sim_process_finish(&server_, 10000, &out) != 0 || getenv("KELVARD_STDERR"))
                fprintf(stderr, "%s", out.standard_error.c_str());
        }
    }

    void set_focus_modes(uint32_t af_mode, uint32_t caf_mode)
    {
        SICam_Settings settings{};
        ASSERT_EQ(ICam_ReadSettings(handle_, &settings), 0);
        zjx::store_le32(settings.bytes + 68, af_mode);
        zjx::store_le32(settings.bytes + 80, caf_mode);
        ASSERT_EQ(ICam_WriteSettings(handle_, &settings), 0);
    }

    FocusReport report()
    {
        FocusReport r;
        ICam_Status status{};
        EXPECT_EQ(ICam_ReadStatus(handle_, &status), 0);
        r.state = zjx::load_le32(status.bytes + 80);
        r.result = zjx::load_le32(status.bytes + 84);
        SICam_MakerNote note{};
        if (ICam_ReadMakerNote(handle_, &note) == 0 && note.received == ICAM_MAKERNOTE_FULL_SIZE) {
            const uint8_t* af = note.data + 400;
            r.final_position = int32_t(zjx::load_le32(af + 8));
            r.iterations = af[12];
            r.frames = af[13];
            r.skipped = af[14];
        }
        free(note.data);
        return r;
    }

    // The target of the last move or script the simulated lens was given.
    int last_lens_target()
    {
        std::istringstream log(read_file(dir_ + "/isp.log"));
        std::string line;
        int target = -1;
        while (std::getline(log, line)) {
            size_t at = line.find(" target=");
            if ((line.find("LENS move") != std::string::npos
                    || line.find("LENS script") != std::string::npos)
                && at != std::string::npos)
                target = atoi(line.c_str() + at + 8);
        }
        return target;
    }

    size_t count_in_log(const std::string& what)
    {
        std::string log = read_file(log_);
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }

    bool send_trigger(const std::string& line)
    {
        // The camera's clock opens the FIFO once it has read the description: a writer that
        // does not block is tried until then, within a bound.
        int fd = -1;
        if (!zjx::testing::wait_until(
                [&] { return (fd = open(trigger_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return false;
        bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
        close(fd);
        return ok;
    }

    // The card name picks the lens entity (its third field) and the camera's tuning section.
    std::string card_ = "omap3isp/imx072/dw9716/rt8515";
    std::string controls_; // further controls of the sensor node
    std::string debug_;    // further debug options of the server
    zjx::testing::ScratchDir scratch_{"focusrig"};
    std::string dir_, log_, trigger_;
    sim_process server_;
    ICam_Handle* handle_ = nullptr;
};

TEST_F(FocusKelvard, SingleAutoFocusEndsAtTheSharpnessPeak)
{
    set_focus_modes(0, 3); // auto; continuous
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    FocusReport r;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            r = report();
            return r.state == 1 || r.state == 2;
        },
        std::chrono::seconds(60)))
        << "state " << r.state << "\n"
        << read_file(log_);
    EXPECT_EQ(r.state, 2u) << "AF_STATE_SUCCESS";
    EXPECT_EQ(r.result, 2u);
    const int peak = focus_position(100);
    // The search library's fine step is 1/64 of the travel between the stoppers (60, 820).
    EXPECT_LE(std::abs(r.final_position - peak), 12) << "final " << r.final_position;
    EXPECT_LE(std::abs(last_lens_target() - r.final_position), 1) << "the lens went there";
    EXPECT_LE(r.iterations, 30u) << "search steps";
    RecordProperty("final_position", r.final_position);
    RecordProperty("iterations", int(r.iterations));
    RecordProperty("frames", int(r.frames));
    printf("single AF: peak %d, final %d (error %d), %u steps, %u frames (%u skipped)\n", peak,
        r.final_position, r.final_position - peak, r.iterations, r.frames, r.skipped);
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
    EXPECT_EQ(ICam_ViewFinder(handle_, 0), 0);
}

// A lens other than the DW9716 (here the absolute lens entity) takes single moves: the
// lens-control thread plans the steps and moves it one position at a time, and single auto
// focus reaches the peak through it.
class FocusKelvardAbsoluteLens : public FocusKelvard {
protected:
    FocusKelvardAbsoluteLens() { card_ = "omap3isp/imx072/absolute/rt8515"; }
};

TEST_F(FocusKelvardAbsoluteLens, SingleAutoFocusMovesTheLensByMoves)
{
    set_focus_modes(0, 3);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    FocusReport r;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            r = report();
            return r.state == 1 || r.state == 2;
        },
        std::chrono::seconds(60)))
        << "state " << r.state;
    EXPECT_EQ(r.state, 2u) << "AF_STATE_SUCCESS";
    EXPECT_LE(std::abs(r.final_position - focus_position(100)), 12) << "final " << r.final_position;
    const std::string lens_log = read_file(dir_ + "/isp.log");
    EXPECT_EQ(lens_log.find("LENS script"), std::string::npos) << "no script reached the lens";
    EXPECT_NE(lens_log.find("LENS move"), std::string::npos);
    EXPECT_LE(std::abs(last_lens_target() - r.final_position), 1) << "the lens went there";
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
}

// A search stopped half-way reports suspended; the next start searches anew and succeeds.
TEST_F(FocusKelvard, StoppedSearchRestartsCleanly)
{
    set_focus_modes(0, 3);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return last_lens_target() >= 0; }, std::chrono::seconds(30)))
        << "the search moved the lens";
    ASSERT_EQ(ICam_AFocus(handle_, 0), 0);
    FocusReport r = report();
    EXPECT_TRUE(r.state == 3 || r.state == 2) << "suspended (or done already): " << r.state;
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            r = report();
            return r.state == 1 || r.state == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(r.state, 2u);
    EXPECT_LE(std::abs(r.final_position - focus_position(100)), 12);
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
}

// A single auto focus started while continuous focus runs takes over the lens; stopping it
// hands the lens back to continuous focus, and CAF_STOP during AF only clears its state.
TEST_F(FocusKelvard, SingleFocusTakesOverFromContinuousFocus)
{
    set_focus_modes(0, 3);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_CFocus(handle_, 1), 0);
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    FocusReport r;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            r = report();
            return r.state == 1 || r.state == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(r.state, 2u);
    EXPECT_LE(std::abs(r.final_position - focus_position(100)), 12);
    EXPECT_EQ(ICam_CFocus(handle_, 1), -1) << "continuous focus is already on";
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
    // Continuous focus runs again: after the subject moves it refocuses.
    ASSERT_TRUE(send_trigger("subject 50\n"));
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            return report().state == 4 && std::abs(last_lens_target() - focus_position(50)) <= 12;
        },
        std::chrono::seconds(60)))
        << "lens at " << last_lens_target();
    EXPECT_EQ(ICam_CFocus(handle_, 0), 0);
}

// Face boxes the client sends for focus reach the auto-focus library: continuous focus takes
// them on its statistics frames, and a single auto focus started afterwards asks for the face
// grid of the AF statistics (14 x 14 paxels over 238/256 of the window) instead of the plain
// search's single paxel.
TEST_F(FocusKelvard, FaceBoxesGiveSingleFocusTheFaceGrid)
{
    set_focus_modes(0, 3);
    SICam_Settings settings{};
    ASSERT_EQ(ICam_ReadSettings(handle_, &settings), 0);
    zjx::store_le32(settings.bytes + 136, 1); // faces for AF: as sent
    zjx::store_le32(settings.bytes + 140, 1); // faces for CAF: as sent
    ASSERT_EQ(ICam_WriteSettings(handle_, &settings), 0);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_CFocus(handle_, 1), 0) << read_file(log_);
    SICam_FaceTracking faces{};
    faces.bytes[0] = 1;                     // track
    faces.bytes[1] = 1;                     // one box
    zjx::store_le32(faces.bytes + 4, 1);    // direct
    zjx::store_le32(faces.bytes + 12, 160); // top
    zjx::store_le32(faces.bytes + 16, 213); // left
    zjx::store_le32(faces.bytes + 20, 212); // width
    zjx::store_le32(faces.bytes + 24, 159); // height
    ASSERT_EQ(ICam_FaceTracking(handle_, &faces), 0);
    const size_t seen = count_in_log("Receive message id=  14;");
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return count_in_log("Receive message id=  14;") >= seen + 3; },
        std::chrono::seconds(30)))
        << "AF statistics frames of continuous focus";
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    auto last_af_grid = [&] {
        std::istringstream log(read_file(dir_ + "/isp.log"));
        std::string line, grid;
        while (std::getline(log, line)) {
            size_t at = line.find("VIDIOC_PRIVATE_ISP_AF_CFG");
            size_t count = line.find(" hz_count=");
            if (at != std::string::npos && count != std::string::npos)
                grid = line.substr(count + 1, line.find(" line_incr=") - count - 1);
        }
        return grid;
    };
    // The driver's paxel counts are one less than the grid's.
    EXPECT_EQ(last_af_grid(), "hz_count=13 vt_count=13") << read_file(dir_ + "/isp.log");
    FocusReport r;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            r = report();
            return r.state == 1 || r.state == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(r.state, 2u) << "the face's paxels focus as well";
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
    EXPECT_EQ(ICam_CFocus(handle_, 0), 0);
}

// A camera whose flash driver has its torch.
class FocusKelvardTorch : public FocusKelvard {
protected:
    FocusKelvardTorch()
    {
        controls_ = "control 0x9a0914 Flash_intensity 1 0 100 1 50\n"
                    "control 0x9a0915 Torch_intensity 1 0 100 1 0\n";
        debug_ = ",9 --debug=HALIPIPE+msg"; // the handlers' state lines and the settings writes
    }
};

// With the focus-assist light on, AF waits for the exposure to settle under the light; the
// frame that sees it settle starts AF and writes what that start set (the focus pass of the
// exposure) in the same frame, before the next statistics arrive.
TEST_F(FocusKelvardTorch, AssistLitFocusStartsInTheFrameThatSettlesTheExposure)
{
    SICam_Settings settings{};
    ASSERT_EQ(ICam_ReadSettings(handle_, &settings), 0);
    zjx::store_le32(settings.bytes + 68, 0);  // auto focus
    zjx::store_le32(settings.bytes + 112, 1); // focus assist on
    ASSERT_EQ(ICam_WriteSettings(handle_, &settings), 0);
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_AFocus(handle_, 1), 0) << read_file(log_);
    // The AF start from the frame step is the second start line of the log; wait until both
    // the settings write and the next request after it are in the log.
    const std::string start = "FSM: Start AF algorithm";
    std::string log;
    size_t written = std::string::npos, next_frame = std::string::npos, at = 0;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            log = read_file(log_);
            at = log.find(start);
            at = at == std::string::npos ? at : log.find(start, at + 1);
            if (at == std::string::npos)
                return false;
            written = log.find("IPIPE #0: Set Settings", at);
            next_frame = log.find("Receive message id=", at);
            return written != std::string::npos && next_frame != std::string::npos;
        },
        std::chrono::seconds(60)))
        << log;
    EXPECT_LT(written, next_frame) << log.substr(at, 4000);
    EXPECT_EQ(ICam_AFocus(handle_, 0), 0);
}

// The torch that continuous focus lit goes off once the last running algorithm stops, though
// no stop handler of its own switches it: the flash driver's torch control ends at 0.
TEST_F(FocusKelvardTorch, TorchGoesOffWhenTheLastAlgorithmStops)
{
    SICam_Settings settings{};
    ASSERT_EQ(ICam_ReadSettings(handle_, &settings), 0);
    zjx::store_le32(settings.bytes + 120, 1); // torch light on
    ASSERT_EQ(ICam_WriteSettings(handle_, &settings), 0);
    auto torch = [&] {
        // The last value written to the flash driver's torch intensity control.
        std::istringstream log(read_file(dir_ + "/isp.log"));
        std::string line;
        int value = -1;
        const std::string written = "VIDIOC_S_EXT_CTRLS class=0x9a0000 count=1 0x9a0915=";
        while (std::getline(log, line)) {
            size_t at = line.find(written);
            if (at != std::string::npos)
                value = atoi(line.c_str() + at + written.size());
        }
        return value;
    };
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_CFocus(handle_, 1), 0) << read_file(log_);
    EXPECT_EQ(torch(), 30) << "continuous focus lights the torch";
    ASSERT_EQ(ICam_ViewFinder(handle_, 0), 0);
    EXPECT_EQ(torch(), 30) << "continuous focus still runs";
    ASSERT_EQ(ICam_CFocus(handle_, 0), 0);
    EXPECT_EQ(torch(), 0) << read_file(dir_ + "/isp.log");
}

TEST_F(FocusKelvard, ContinuousFocusRefocusesAfterTheSubjectMoves)
{
    ASSERT_EQ(ICam_ViewFinder(handle_, 1), 0);
    ASSERT_EQ(ICam_CFocus(handle_, 1), 0) << read_file(log_);
    // Focused while idle: the lens rests near the subject's sharp position.
    auto settled_near = [&](int peak) {
        return zjx::testing::wait_until(
            [&] { return report().state == 4 && std::abs(last_lens_target() - peak) <= 12; },
            std::chrono::seconds(60));
    };
    ASSERT_TRUE(settled_near(focus_position(100)))
        << "lens at " << last_lens_target() << ", state " << report().state;
    const int first = last_lens_target();
    // The watch compares each frame with the ones before it: let it see a few settled frames.
    const size_t seen = count_in_log("Receive message id=  14;");
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return count_in_log("Receive message id=  14;") >= seen + 4; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(send_trigger("subject 30\n"));
    ASSERT_TRUE(settled_near(focus_position(30)))
        << "lens at " << last_lens_target() << ", state " << report().state << "\n"
        << read_file(log_);
    const int second = last_lens_target();
    RecordProperty("error_100cm", first - focus_position(100));
    RecordProperty("error_30cm", second - focus_position(30));
    printf("continuous AF: 100 cm at %d (peak %d, error %d), 30 cm at %d (peak %d, error %d)\n",
        first, focus_position(100), first - focus_position(100), second, focus_position(30),
        second - focus_position(30));
    EXPECT_EQ(ICam_CFocus(handle_, 0), 0);
    EXPECT_EQ(ICam_ViewFinder(handle_, 0), 0);
}

} // namespace
