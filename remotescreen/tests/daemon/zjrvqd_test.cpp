// The real zjrvqd: /dev/graphics/fb0 simulated over a backing file, /dev/ttyGS1 redirected to
// the slave of a pty whose master plays the PC, and the test playing the core on the five
// local sockets in a scratch folder. Every wait is bounded.
#include "rvq_sysutil.h"
#include "rvqd_capture.h"
#include "sim_process.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int WAIT_MS = 10000;
constexpr int W = 480;
constexpr int H = 800;

// A datagram from rx within the wait, or an empty vector (with a test failure).
Bytes receive(rvq_ipc_rx* rx, int wait_ms = WAIT_MS)
{
    pollfd ready{rx->fd, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) {
        ADD_FAILURE() << "nothing received in time";
        return {};
    }
    Bytes buffer(70000);
    ssize_t n = rvq_ipc_rx_read(rx, buffer.data(), buffer.size());
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

bool nothing_within(rvq_ipc_rx* rx, int wait_ms)
{
    pollfd ready{rx->fd, POLLIN, 0};
    return poll(&ready, 1, wait_ms) == 0;
}

class ZjrvqdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminals (/dev/ptmx) on this machine";
        dir_ = scratch_.path() + "/misc/zjrvq"; // made by the daemon
        screen_.resize(W * H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                screen_[y * W + x] = 0xFF000000u | uint32_t(x * 255 / W) << 16
                    | uint32_t(y * 255 / H) << 8 | uint32_t((x ^ y) & 0xFF);
            }
        }
        std::ofstream(scratch_.file("fb.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(screen_.data()), W * H * 4);
    }

    // time_scale runs the daemon's protocol time that many times faster (its own bounds).
    void start(const std::string& fb_options = "", unsigned time_scale = 1)
    {
        const char* daemon = getenv("ZJRVQD");
        const char* preload = getenv("ZJX_DEVSIM_PRELOAD");
        ASSERT_NE(daemon, nullptr);
        ASSERT_NE(preload, nullptr);
        ASSERT_EQ(mkdir((scratch_.path() + "/misc").c_str(), 0700), 0);
        sim_process_options options;
        options.argv = {daemon};
        options.environment = {
            std::string("LD_PRELOAD=") + preload,
            "ZJX_DEVSIM=/dev/graphics/fb0=fb:480x800x32" + fb_options + ":"
                + scratch_.file("fb.raw") + ";/dev/ttyGS1=file:" + pty_.slave_path(),
            "ZJRVQ_SOCKET_DIR=" + dir_,
            "ZJX_TIME_SCALE=" + std::to_string(time_scale),
        };
        ASSERT_EQ(sim_process_start(options, &daemon_), 0);
        // The daemon's log goes to its standard error: keep the pipe drained.
        drain_ = std::thread([fd = daemon_.stderr_fd, this] {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
                std::lock_guard<std::mutex> lock(log_lock_);
                log_.append(buffer, static_cast<size_t>(n));
            }
        });
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                struct stat info { };
                return stat((dir_ + "/ipc_capture").c_str(), &info) == 0
                    && stat((dir_ + "/ipc_diag").c_str(), &info) == 0;
            },
            std::chrono::milliseconds(WAIT_MS)))
            << "zjrvqd made no sockets";
        // The core's receivers.
        ASSERT_EQ(rvq_ipc_rx_create(&grab_, (dir_ + "/ipc_gr").c_str()), 1);
        ASSERT_EQ(rvq_ipc_rx_create(&control_, (dir_ + "/ipc_usbctrl").c_str()), 1);
        ASSERT_EQ(rvq_ipc_rx_create(&data_, (dir_ + "/ipc_usbdata").c_str()), 1);
        requests_path_ = dir_ + "/ipc_capture";
        diag_path_ = dir_ + "/ipc_diag";
        rvq_ipc_tx_create(&requests_, requests_path_.c_str());
        rvq_ipc_tx_create(&diag_, diag_path_.c_str());
    }

    void TearDown() override
    {
        if (daemon_.pid > 0) {
            kill(daemon_.pid, SIGKILL);
            sim_process_output ignored;
            sim_process_finish(&daemon_, WAIT_MS, &ignored);
        }
        if (drain_.joinable()) {
            drain_.join();
        }
        rvq_ipc_rx_terminate(&grab_);
        rvq_ipc_rx_terminate(&control_);
        rvq_ipc_rx_terminate(&data_);
        rvq_ipc_tx_terminate(&requests_);
        rvq_ipc_tx_terminate(&diag_);
    }

    void request(uint8_t value) { ASSERT_EQ(rvq_ipc_tx_write_byte(&requests_, value), 1); }

    // The frame bytes that follow notice 16.
    Bytes receive_frame()
    {
        Bytes frame;
        while (frame.size() < 144000) {
            Bytes part = receive(&grab_);
            if (part.empty()) {
                break;
            }
            frame.insert(frame.end(), part.begin(), part.end());
        }
        return frame;
    }

    Bytes expected_frame()
    {
        RvqResizer resizer(W, H);
        resizer.resize(reinterpret_cast<const uint8_t*>(screen_.data()));
        return resizer.frame(); // 144000 bytes: the planes and the sent length agree here
    }

    zjx::testing::ScratchDir scratch_;
    zjx::testing::PtyPair pty_;
    std::string dir_;
    std::vector<uint32_t> screen_;
    sim_process daemon_;
    std::thread drain_;
    std::mutex log_lock_;
    std::string log_;
    rvq_ipc_rx grab_{-1, {}, {}, 0};
    rvq_ipc_rx control_{-1, {}, {}, 0};
    rvq_ipc_rx data_{-1, {}, {}, 0};
    rvq_ipc_tx requests_{-1, nullptr, {}, 0};
    rvq_ipc_tx diag_{-1, nullptr, {}, 0};
    std::string requests_path_;
    std::string diag_path_;
};

TEST_F(ZjrvqdTest, CaptureRequestsGetTheHalvedScreenOrTheirNotices)
{
    start();
    request(RVQ_CAPTURE_START);
    request(RVQ_CAPTURE_NOW);
    EXPECT_EQ(receive(&grab_), Bytes{RVQ_IPC_GR_FRAME});
    Bytes frame = receive_frame();
    EXPECT_TRUE(frame == expected_frame()) << "frame differs from the screen's halved colours";

    request(RVQ_CAPTURE_SCREEN_OFF);
    request(RVQ_CAPTURE_NOW);
    EXPECT_EQ(receive(&grab_), Bytes{RVQ_IPC_GR_SCREEN_OFF});
    request(RVQ_CAPTURE_NOW); // waits for the screen
    EXPECT_TRUE(nothing_within(&grab_, 200));
    request(RVQ_CAPTURE_SCREEN_ON);
    EXPECT_EQ(receive(&grab_), Bytes{RVQ_IPC_GR_FRAME});
    EXPECT_EQ(receive_frame().size(), 144000u);
}

TEST_F(ZjrvqdTest, CoreThatStopsReadingDoesNotStopTheDaemon)
{
    // The daemon's 2 s bound on a frame the core does not take passes in half a second.
    start("", 4);
    // Frames pile up unread until the daemon cannot queue more; it gives the frame up within
    // its bound instead of waiting for ever.
    for (int i = 0; i < 6; i++) {
        request(RVQ_CAPTURE_NOW);
    }
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(log_lock_);
            return log_.find("failed to send") != std::string::npos;
        },
        std::chrono::milliseconds(30000)))
        << "the capture thread waits on the stalled core";
    // Once the core reads again, a new request is served.
    while (!nothing_within(&grab_, 200)) {
        receive(&grab_);
    }
    request(RVQ_CAPTURE_NOW);
    EXPECT_EQ(receive(&grab_), Bytes{RVQ_IPC_GR_FRAME});
    EXPECT_EQ(receive_frame().size(), 144000u);
}

TEST_F(ZjrvqdTest, BacklightOffSendsTheLastCopiedScreen)
{
    start(",backlight=0");
    request(RVQ_CAPTURE_NOW);
    EXPECT_EQ(receive(&grab_), Bytes{RVQ_IPC_GR_FRAME});
    Bytes frame = receive_frame();
    ASSERT_EQ(frame.size(), 144000u);
    // Nothing was ever copied: black, chroma at its centre.
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[240 * 400], 63);
    EXPECT_EQ(frame[143999], 63);
}

TEST_F(ZjrvqdTest, UsbPacketsReachTheCoreAndTheCoreRecordsReachThePc)
{
    start();
    // A data packet split over two writes, then a control packet in pieces.
    ASSERT_TRUE(pty_.send(std::string("\xFE\x00\x08", 3) + "ab"));
    ASSERT_TRUE(pty_.send("cde" + std::string("\xF7\xFF\x01", 3)));
    ASSERT_TRUE(pty_.send(std::string("\x02\x03\x04", 3)));
    EXPECT_EQ(receive(&data_), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(receive(&control_), (Bytes{0xF7, 0xFF, 1, 2, 3, 4}));

    // The core's sync request gains the USB header; an FF record goes out as it is.
    const uint8_t sync[] = {0x0C, 0x00, 0x03};
    const uint8_t raw[] = {0xFF, 0x00, 0x04, 0x00};
    ASSERT_EQ(rvq_ipc_tx_write(&diag_, sync, sizeof(sync)), 3);
    ASSERT_EQ(rvq_ipc_tx_write(&diag_, raw, sizeof(raw)), 4);
    std::string expected("\xFE\x00\x06\x0C\x00\x03\xFF\x00\x04\x00", 10);
    EXPECT_EQ(pty_.read_until(expected, std::chrono::milliseconds(WAIT_MS)), expected);
}

TEST_F(ZjrvqdTest, LyingLengthsAreDroppedAndTheBridgeGoesOn)
{
    start();
    ASSERT_TRUE(pty_.send(std::string("\xFE\x00\x01zzzz", 7)));      // below the header
    ASSERT_TRUE(pty_.send(std::string("\xFE\xFF\xFF", 3) + "tail")); // beyond any buffer
    // Resent until it arrives on its own read: the bytes held with a bad length are dropped.
    bool relayed = zjx::testing::wait_until(
        [&] {
            pty_.send(std::string("\xFE\x00\x04", 3) + "k");
            pollfd ready{data_.fd, POLLIN, 0};
            return poll(&ready, 1, 100) > 0;
        },
        std::chrono::milliseconds(WAIT_MS));
    ASSERT_TRUE(relayed);
    EXPECT_EQ(receive(&data_), Bytes{'k'});
    // A record of the core with an impossible length is dropped too; the next one goes out.
    const uint8_t bad[] = {0x05, 0x00, 0x01};
    const uint8_t good[] = {0x0D, 0x00, 0x03};
    ASSERT_EQ(rvq_ipc_tx_write(&diag_, bad, sizeof(bad)), 3);
    ASSERT_EQ(rvq_ipc_tx_write(&diag_, good, sizeof(good)), 3);
    std::string expected("\xFE\x00\x06\x0D\x00\x03", 6);
    EXPECT_NE(pty_.read_until(expected, std::chrono::milliseconds(WAIT_MS)).find(expected),
        std::string::npos);
}

} // namespace

namespace {

// Between sessions the core reads no data: the PC's packets must not stop the bridge, and the
// next connect request still reaches the core (and the data flows again once it reads).
TEST_F(ZjrvqdTest, DataTheCoreDoesNotTakeNeverBlocksTheNextConnect)
{
    start();
    std::string burst;
    for (int i = 0; i < 64; i++) {
        burst += std::string("\xFE\x00\x05", 3) + static_cast<char>(i) + "x";
    }
    ASSERT_TRUE(pty_.send(burst));
    ASSERT_TRUE(pty_.send(std::string("\xF7\xFF\x01\x00\x00\x00", 6)));
    EXPECT_EQ(receive(&control_), (Bytes{0xF7, 0xFF, 1, 0, 0, 0}))
        << "the reader waits on the core's full data socket";
    while (!nothing_within(&data_, 50)) {
        receive(&data_);
    }
    ASSERT_TRUE(pty_.send(std::string("\xFE\x00\x05", 3) + "ok"));
    EXPECT_EQ(receive(&data_), (Bytes{'o', 'k'}));
}

} // namespace
