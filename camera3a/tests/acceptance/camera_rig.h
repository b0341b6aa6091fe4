// The phone's camera rig for the acceptance tests, made of the INSTALLED files in out/: the
// simulated OMAP3 ISP camera described by out/sim/isp_sim.conf (the IMX072 sensor, DW9716 lens
// and RT8515 flash on the phone's camera node /dev/video5, the module EEPROM, the resizers;
// the display overlays and the key device added), the device simulator
// out/sim/libzjx_devsim.so, the platform configuration the camera service writes to
// "/etc/vadazed/du3v.conf" naming the installed tuning files, and kelvard started from
// out/bin as the camera service started it. Clients reach the server through the installed
// libivisora (dlopen). The fixed paths of the programs live in a private mount namespace.
//
// What the tests check comes from the simulator's light model (isp_scene.h): the light at
// which the scene meets the exposure's target, the sensor's neutral gains at the scene's
// colour temperature, the lens position where the subject is sharp.
#ifndef CAMERA3A_TESTS_ACCEPTANCE_CAMERA_RIG_H
#define CAMERA3A_TESTS_ACCEPTANCE_CAMERA_RIG_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isp_scene.h"
#include "private_root.h"
#include "sim_process.h"
#include "zjx/testing/find_tool.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

namespace camera_rig {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ("", enter_private_root()) << "private mount namespace"; }
};

// The twelve calls of the installed client library, looked up by name.
struct IVisoraCalls {
    std::unique_ptr<zjx::testing::InstalledLibrary> library; // kept loaded, as the service does
    int32_t (*create)(void**) = nullptr;
    int32_t (*destroy)(void*) = nullptr;
    int32_t (*init)(void*) = nullptr;
    int32_t (*release)(void*, uint32_t) = nullptr;
    int32_t (*view_finder)(void*, int32_t) = nullptr;
    int32_t (*a_focus)(void*, int32_t) = nullptr;
    int32_t (*c_focus)(void*, int32_t) = nullptr;
    int32_t (*write_settings)(void*, const void*) = nullptr;
    int32_t (*read_settings)(void*, void*) = nullptr;
    int32_t (*read_status)(void*, void*) = nullptr;
    int32_t (*read_maker_note)(void*, void*) = nullptr;
    int32_t (*face_tracking)(void*, const void*) = nullptr;

    // Loads the library and its calls; an empty string, else what is missing.
    std::string load(const std::string& path)
    {
        library = std::make_unique<zjx::testing::InstalledLibrary>(path);
        if (!library->loaded())
            return library->error();
        library->keep();
        std::string missing;
        auto take = [&](auto& call, const char* name) {
            call = library->get<std::remove_pointer_t<std::remove_reference_t<decltype(call)>>>(
                name);
            if (!call)
                missing += std::string(name) + " ";
        };
        take(create, "ICam_Create");
        take(destroy, "ICam_Destroy");
        take(init, "ICam_Init");
        take(release, "ICam_Release");
        take(view_finder, "ICam_ViewFinder");
        take(a_focus, "ICam_AFocus");
        take(c_focus, "ICam_CFocus");
        take(write_settings, "ICam_WriteSettings");
        take(read_settings, "ICam_ReadSettings");
        take(read_status, "ICam_ReadStatus");
        take(read_maker_note, "ICam_ReadMakerNote");
        take(face_tracking, "ICam_FaceTracking");
        return missing;
    }
};

// The client records as the library hands them over (sizes of the protocol).
struct Settings {
    uint8_t bytes[144];
};
struct Status {
    uint8_t bytes[120];
};
struct MakerNote {
    uint8_t* data;
    uint32_t size;
    uint32_t received;
};

class CameraRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(kelvard, "bin/kelvard");
        ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
        ZJX_REQUIRE_INSTALLED(description, "sim/isp_sim.conf");
        ZJX_REQUIRE_INSTALLED(dtp, "sim/imx072.dtp");
        ZJX_REQUIRE_INSTALLED(af_dtp, "sim/imx072_af.dtp");
        kelvard_ = kelvard;
        devsim_ = devsim;
        description_ = read_file(description);
        dtp_ = dtp;
        af_dtp_ = af_dtp;
        dir_ = scratch_.path();
        log_ = dir_ + "/kelvard.log";
        record_ = dir_ + "/isp.log";
    }

    void TearDown() override
    {
        stop_frames();
        if (calls_.library && handle_)
            (void)calls_.destroy(handle_);
        if (server_.pid > 0) {
            kill(server_.pid, SIGKILL);
            sim_process_output out;
            sim_process_finish(&server_, 5000, &out);
        }
    }

    // The camera as the installed description gives it, with `extra` lines (scene, subject)
    // after it, which take the place of its own; every node of the configuration behind it.
    void describe(const std::string& extra = "")
    {
        // The phone's camera node is /dev/video5 (kelvard's and camprobe's device); the
        // installed description names it /dev/video0.
        std::string description = description_;
        size_t node = description.find("device /dev/video0\n");
        if (node != std::string::npos)
            description.replace(node, 18, "device /dev/video5");
        std::ofstream(dir_ + "/camera.conf")
            << "record " << record_ << "\n"
            << description << "\n"
            << "device /dev/video1\ndisplay " << dir_ << "/panel.uyvy\ndevice /dev/video2\ndisplay "
            << dir_ << "/overlay.uyvy\n"
            << extra;
        std::ofstream(dir_ + "/keys").flush(); // the key device's backing file
        std::ofstream(dir_ + "/table")
            << "/dev/video5=isp:" << dir_ << "/camera.conf\n/dev/camera_eeprom=isp:" << dir_
            << "/camera.conf\n/dev/omap-resizer=isp:" << dir_
            << "/camera.conf\n/dev/omap-previewer=isp:" << dir_ << "/camera.conf\n"
            << "/dev/video1=isp:" << dir_ << "/camera.conf\n/dev/video2=isp:" << dir_
            << "/camera.conf\n/dev/input/event0=evdev:" << dir_ << "/keys\n";
        // The camera service's platform configuration: the view finder's HAL objects on the
        // camera node, the still captures' previewer-resizer, the installed tuning files.
        mkdir("/etc/vadazed", 0755);
        std::ofstream("/etc/vadazed/du3v.conf")
            << "[VFinder]\nH3A_SIZE_WIDTH = 12\n"
               "[HAL_VFinder]\nVIDEO = /dev/video5\nSENSOR = VIDEO\nLENS = VIDEO\nFLASH = VIDEO\n"
               "CCDC = VIDEO\nAEWB = VIDEO\nAF = VIDEO\nHIST = VIDEO\nPREVIEWER = VIDEO\n"
               "RESIZER = VIDEO\nEEPROM = VIDEO\n"
               "[ShotMill]\nRAW_FORMAT = BAYER10_GRBG\n"
               "[HAL_ShotMill]\nVIDEO = /dev/video5\nFLASH = VIDEO\nSENSOR = VIDEO\n"
               "VIDEO1 = VIDEO\nRESIZER = /dev/omap-previewer\n"
               "[omap3/imx072/dw9716/rt8515]\nDTP = "
            << dtp_ << "\nDTP0 = " << af_dtp_ << "\nEEPROM = /dev/camera_eeprom\n";
    }

    std::vector<std::string> devsim_environment() const
    {
        return {"LD_PRELOAD=" + devsim_, "ZJX_DEVSIM=@" + dir_ + "/table"};
    }

    // kelvard from out/bin for the camera service's device, on the simulated camera.
    void start_kelvard()
    {
        sim_process_options options;
        options.argv = {kelvard_};
        options.environment = devsim_environment();
        options.environment.push_back("ZQTDBG_KELVARD=--dbgstd=" + log_ + " --debug=core+msg");
        ASSERT_EQ(sim_process_start(options, &server_), 0);
        // Serving once its request mailbox is there (the client would make it otherwise).
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                DIR* folder = opendir("/sqlite_stmt_journals");
                bool found = false;
                while (dirent* e = folder ? readdir(folder) : nullptr)
                    found = found || strstr(e->d_name, "_mq_fw") != nullptr;
                if (folder)
                    closedir(folder);
                return found;
            },
            std::chrono::seconds(5)))
            << "kelvard made its mailboxes\n"
            << read_file(log_);
    }

    // The installed client library, a handle on it, and a started server that took INIT
    // (the library retries while the server is still making its mailboxes).
    void connect()
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/libivisora.so");
        ASSERT_EQ("", calls_.load(library));
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return calls_.create(&handle_) == 0; }, std::chrono::seconds(5)))
            << read_file(log_);
    }

    // The sensor's exposure and gain requests from the simulator's record, in order.
    void sensor_requests(std::vector<long>* exposures, std::vector<long>* gains) const
    {
        std::string all = read_file(record_);
        for (const auto& [key, into] :
            {std::pair<const char*, std::vector<long>*>{" 0x980911=", exposures},
                {" 0x980913=", gains}}) {
            into->clear();
            for (size_t at = all.find("VIDIOC_S_EXT_CTRLS"); at != std::string::npos;
                 at = all.find("VIDIOC_S_EXT_CTRLS", at + 1)) {
                size_t end = all.find('\n', at);
                size_t found = all.find(key, at);
                if (found != std::string::npos && found < end)
                    into->push_back(strtol(all.c_str() + found + strlen(key), nullptr, 10));
            }
        }
    }

    // The light (exposure x gain factor) the sensor was last given; -1 before any.
    double light() const
    {
        std::vector<long> exposures, gains;
        sensor_requests(&exposures, &gains);
        if (exposures.empty())
            return -1;
        return isp_scene_light(uint32_t(exposures.back()), gains.empty() ? 0 : gains.back());
    }

    // The AEWB grid the server configured last, from the simulator's record.
    isp_aewb_grid grid() const
    {
        std::string log = read_file(record_);
        size_t at = log.rfind("VIDIOC_PRIVATE_ISP_AEWB_CFG ");
        isp_aewb_grid g{};
        if (at == std::string::npos)
            return g;
        unsigned v[7] = {};
        sscanf(log.c_str() + at,
            "VIDIOC_PRIVATE_ISP_AEWB_CFG saturation_limit=%u win_height=%u win_width=%u "
            "ver_win_count=%u hor_win_count=%u ver_win_start=%*u hor_win_start=%*u "
            "blk_ver_win_start=%*u blk_win_height=%*u subsample_ver_inc=%u subsample_hor_inc=%u",
            &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
        return {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3]), uint16_t(v[4]),
            uint16_t(v[5]), uint16_t(v[6])};
    }

    // The status's white-balance words: mode, index, digital gain, the gains in the statistics'
    // order Gr, R, B, Gb (256 = 1.0) and the colour temperature.
    bool awb_words(uint32_t awb[8])
    {
        Status status{};
        if (calls_.read_status(handle_, &status) != 0)
            return false;
        memcpy(awb, status.bytes + 48, 8 * sizeof(uint32_t));
        return true;
    }

    // The white-balance gains as the exposure applies them to the channels {Gr, R, B, Gb}.
    void wb_gains(double gains[4])
    {
        uint32_t awb[8] = {};
        ASSERT_TRUE(awb_words(awb));
        double slot[4];
        for (int c = 0; c < 4; ++c)
            slot[c] = double((awb[3 + c] + 4) & ~7u) / 256.0; // as the previewer holds them
        gains[0] = gains[3] = slot[0];
        gains[1] = slot[1];
        gains[2] = slot[2];
    }

    // The light at which the scene's mean luma meets the installed tuning's target (a mean
    // luminance bin of 40 of 256 on the AE's 12-bit scale: 160, +2 for the bins' truncation,
    // on the sensor's 10-bit scale).
    double truth(double luminance, uint32_t kelvin, const double* gains) const
    {
        return isp_scene_light_for_level(grid(), luminance, kelvin, 162.0, gains);
    }

    // Waits until the sensor's light has stayed the same for a second of frames; false at
    // the deadline.
    bool settled(std::chrono::seconds deadline = std::chrono::seconds(8))
    {
        double last = -2;
        auto since = std::chrono::steady_clock::now();
        return zjx::testing::wait_until(
            [&] {
                double now = light();
                auto t = std::chrono::steady_clock::now();
                if (now != last || now < 0) {
                    last = now;
                    since = t;
                    return false;
                }
                return t - since >= std::chrono::seconds(1);
            },
            deadline);
    }

    // The sensor's frames through a trigger FIFO (described with "trigger" in `extra`), one
    // every 10 ms until the test ends: captures need frames whether or not a preview
    // subscribed the events that run the camera's own clock.
    void start_frames(const std::string& trigger)
    {
        stop_ = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stop_, 0);
        pump_ = std::thread([this, trigger] {
            for (;;) {
                int fd = open(trigger.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
    void stop_frames()
    {
        if (stop_ >= 0) {
            const uint64_t one = 1;
            (void)!write(stop_, &one, sizeof(one));
        }
        if (pump_.joinable())
            pump_.join();
        if (stop_ >= 0)
            close(stop_);
        stop_ = -1;
    }

    int stop_ = -1;
    std::thread pump_;
    zjx::testing::ScratchDir scratch_{"camera3a_acceptance"};
    std::string kelvard_, devsim_, description_, dtp_, af_dtp_, dir_, log_, record_;
    sim_process server_;
    IVisoraCalls calls_;
    void* handle_ = nullptr;
};

} // namespace camera_rig

#endif
