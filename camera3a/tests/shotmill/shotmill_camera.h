// Test side of the still-capture library on the simulated camera. Each test process gets its
// own folder (so copies of the program run side by side) holding the device simulator's table,
// the camera description, the platform configuration the library reads as
// "/etc/vadazed/du3v.conf" and a trigger FIFO that a pump thread feeds with frames while a
// capture runs.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace shotmill_test {

// The folder of this process (made by main before the simulator reads its table).
const std::string& folder();

// The card of the capture node (sensor, lens and flash fields); a camera without a flash names
// "none" in the last.
constexpr const char* kCard = "omap3isp/imx072/none/rt8515";
constexpr const char* kCardWithoutFlash = "omap3isp/imx072/none/none";

// The camera nodes: the capture node (/dev/video0), the ISP node of the memory path
// (/dev/video1) and the previewer-resizer (/dev/video2). `camera_extra` adds lines to the
// capture node; `width` x `height` is the sensor's largest raw frame.
inline void describe_camera(uint32_t width, uint32_t height, const std::string& camera_extra = "",
    const std::string& card = kCard)
{
    std::ofstream(folder() + "/camera.conf")
        << "record " << folder() << "/isp.log\ntrigger " << folder() << "/isp.trigger\n"
        << "stat aewb 82944\n"
        << "device /dev/video0\ncard " << card << "\npixfmt BA10 UYVY YUYV\n"
        << "format BA10 " << width << " " << height << "\nmax_size " << width << " " << height
        << "\ncropcap 0 0 " << width << " " << height << "\ncrop 0 0 " << width << " " << height
        << "\nparm 1 30\ncontrol 0x9a0912 Strobe 2 0 1 1 0\ncontrol 0x9a0913 Timeout 1 0 500000 1 "
           "100000\n"
           "control 0x9a0914 Flash 1 0 100 1 0\ncontrol 0x9a0915 Torch 1 0 100 1 0\n"
           "control 0x9a0916 Indicator 1 0 100 1 0\n"
        << camera_extra << "device /dev/video1\ncard omap3isp/private/none/none\npixfmt BA10 UYVY\n"
        << "device /dev/video2\ncard omap3/prev-resz//\nresizer prv2rsz\n";
}

// The platform configuration: `shotmill` is the body of the "ShotMill" group; the tuning is
// the DTP of the camera's card.
inline void configure(
    const std::string& shotmill = "RAW_FORMAT = BAYER10_GRBG\n", const std::string& card = kCard)
{
    std::ofstream(folder() + "/du3v.conf")
        << "[ShotMill]\n"
        << shotmill
        << "[HAL_ShotMill]\nVIDEO = /dev/video0\nFLASH = VIDEO\nSENSOR = /dev/video1\n"
           "VIDEO1 = /dev/video1\nRESIZER = /dev/video2\n"
        << "[" << card << "]\nDTP = " << getenv("SHOTMILL_DTP") << "\n";
}

// Feeds "frame" lines to the camera's trigger FIFO while it lives: the camera's frame clock, a
// frame every 5 ms. Between frames the pump waits on its stop descriptor, so it ends at once.
class frame_pump {
public:
    frame_pump()
        : stop_(eventfd(0, EFD_CLOEXEC)), thread_([this] {
              std::string path = folder() + "/isp.trigger";
              for (;;) {
                  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      (void)!write(fd, "frame\n", 6);
                      close(fd);
                  }
                  pollfd stop{stop_, POLLIN, 0};
                  int r = poll(&stop, 1, 5);
                  if (r > 0 || (r < 0 && errno != EINTR))
                      return;
              }
          })
    { }
    ~frame_pump()
    {
        const uint64_t one = 1;
        (void)!write(stop_, &one, sizeof(one));
        thread_.join();
        close(stop_);
    }

private:
    int stop_;
    std::thread thread_;
};

} // namespace shotmill_test
