// File transfers from a PC that stalls or announces too much, through the core's USB sockets (the
// test plays zjrvqd and the PC behind it, on stepped protocol time): a put whose blocks stop
// coming is ended at its deadline, its partial file removed, and the next put and get are
// served; a put announcing more than a file on the phone can hold is refused before anything is
// opened.
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_protocol.h"
#include "rvq_util.h"
#include "rvq_xpt_usb.h"

#include "pc_packets.h"

#include "rvq_sysutil.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

constexpr char PASSWORD[] = "pc-link";

std::mutex seen_lock;
std::vector<int32_t> events;
std::vector<uint32_t> authorized_sizes;

const RvqInputOps INPUT
    = {nullptr, nullptr, nullptr, [](uint8_t field[32]) { memcpy(field, PASSWORD, 7); }};

bool exists(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0;
}

std::string content_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FtpDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(seen_lock);
            events.clear();
            authorized_sizes.clear();
        }
        const std::string dir = sockets_.path();
        ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", dir.c_str(), 1), 0);
        ASSERT_EQ(rvq_ipc_rx_create(&diag_, (dir + "/ipc_diag").c_str()), 1);
        rvq_ipc_rx_set_nonblock(&diag_);
        rvq_fs_set_directory(files_.path());
        rvq_xpt_register(1, &rvq_xpt_android_usb);
        rvq_input_register(&INPUT);
        // The service takes every request: what is refused here, the core refused.
        ASSERT_EQ(RVQ_Initialize([](int32_t event, void* record) {
            std::lock_guard<std::mutex> lock(seen_lock);
            events.push_back(event);
            if (event == RVQ_FTP_AUTHORIZE_EVT) {
                const auto* request = static_cast<const RvqFtpRequest*>(record);
                authorized_sizes.push_back(request->size);
                RVQ_Ftp_Authorize(request->kind, 1, nullptr);
            }
        }),
            1);
        initialized_ = true;
        uint8_t settings[112] = {};
        RVQ_EnableService(1, settings);
        ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));
        control_path_ = dir + "/ipc_usbctrl";
        data_path_ = dir + "/ipc_usbdata";
        rvq_ipc_tx_create(&control_, control_path_.c_str());
        rvq_ipc_tx_create(&data_, data_path_.c_str());
        const uint8_t connect[] = {0xF7, 0xFF, 0x01, 0, 0, 0};
        ASSERT_EQ(rvq_ipc_tx_write(&control_, connect, sizeof(connect)), 6);
        ASSERT_EQ(next_packet(0xFF), (Bytes{0xFF, 0x00, 0x04, 0x01}));
        ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));

        pc_sends(rvqtest::salted_auth_packet(rvq_protocol_auth_salt(), PASSWORD));
        ASSERT_EQ(next_packet(25), (Bytes{25, 0, 4, 1}));
    }

    void TearDown() override
    {
        if (initialized_) {
            RVQ_Terminate();
        }
        rvq_ipc_tx_terminate(&control_);
        rvq_ipc_tx_terminate(&data_);
        rvq_ipc_rx_terminate(&diag_);
    }

    void pc_sends(const Bytes& packet)
    {
        ASSERT_EQ(rvq_ipc_tx_write(&data_, packet.data(), packet.size()),
            static_cast<ssize_t>(packet.size()));
    }

    // The next packet of the given type the phone wrote (others are passed over), or empty when
    // none came within 10 s. Control answers (FF 00 04 x) come as datagrams of their own.
    Bytes next_packet(uint8_t type)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            while (held_.size() >= 3) {
                const size_t n = held_[0] == 0xFF ? 4 : (size_t{held_[1]} << 8 | held_[2]);
                if (n < 3 || held_.size() < n) {
                    break;
                }
                Bytes packet(held_.begin(), held_.begin() + static_cast<long>(n));
                held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
                if (packet[0] == type) {
                    return packet;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{diag_.fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            uint8_t buffer[RVQ_BUFFER_SIZE];
            const ssize_t n = rvq_ipc_rx_read_nonblock(&diag_, buffer, sizeof(buffer));
            if (n > 0) {
                held_.insert(held_.end(), buffer, buffer + n);
            }
        }
    }

    static Bytes put_request(const std::string& name, uint32_t size)
    {
        Bytes packet(1024, 0);
        packet[0] = 6;
        packet[1] = 0x04;
        for (size_t i = 0; i < name.size(); i++) {
            packet[4 + 2 * i] = static_cast<uint8_t>(name[i]);
        }
        rvq_put32(packet.data() + 1020, size);
        return packet;
    }

    static Bytes block(const std::string& bytes, bool last)
    {
        Bytes packet = {8, static_cast<uint8_t>((bytes.size() + 4) >> 8),
            static_cast<uint8_t>(bytes.size() + 4), static_cast<uint8_t>(last ? 1 : 0)};
        packet.insert(packet.end(), bytes.begin(), bytes.end());
        return packet;
    }

    static Bytes answer(uint8_t code, uint32_t size)
    {
        Bytes packet = {18, 0, 8, code, 0, 0, 0, 0};
        rvq_put32(packet.data() + 4, size);
        return packet;
    }

    // Everything the PC sent so far has been handled: a sync request behind it is answered.
    void pc_waits_for_phone()
    {
        pc_sends({12, 0, 3});
        ASSERT_EQ(next_packet(13), (Bytes{13, 0, 3}));
    }

    // A put of three bytes and a get of the file, both served in full.
    void put_and_get_are_served(const std::string& name)
    {
        pc_sends(put_request(name, 3));
        ASSERT_EQ(next_packet(18), answer(1, 3)) << "a later put is refused";
        pc_sends(block("abc", true));
        pc_waits_for_phone();
        EXPECT_EQ(content_of(files_.file(name)), "abc");
        pc_sends(rvqtest::get_request(name));
        EXPECT_EQ(next_packet(18), answer(1, 3)) << "a later get is refused";
        EXPECT_EQ(next_packet(19), (Bytes{19, 0, 7, 1, 'a', 'b', 'c'}));
    }

    // Fast so that the core's once-a-second look at a transfer takes a millisecond; stepped so
    // that protocol time moves only when the test says.
    zjx::testing::FastClock fast_{1000};
    zjx::testing::SteppedClock clock_;
    zjx::testing::ScratchDir sockets_;
    zjx::testing::ScratchDir files_;
    rvq_ipc_rx diag_{-1, {}, {}, 0};
    rvq_ipc_tx control_{-1, nullptr, {}, 0};
    rvq_ipc_tx data_{-1, nullptr, {}, 0};
    std::string control_path_, data_path_;
    Bytes held_;
    bool initialized_ = false;
};

// The bound: a put holds the transfer slot for at most RVQ_FTP_BLOCK_DEADLINE (10 s) of protocol
// time after its last block, and no less; once past it the PC hears the put was aborted (packet
// 26), the partial file is gone within 2 s of real time, and the next put and get are served.
TEST_F(FtpDeadlineTest, StalledPutEndsAtItsDeadlineAndFreesTheSlot)
{
    pc_sends(put_request("stalled.bin", 5000));
    ASSERT_EQ(next_packet(18), answer(1, 5000));
    pc_sends(block(std::string(1020, 's'), false));
    ASSERT_NO_FATAL_FAILURE(pc_waits_for_phone());
    ASSERT_TRUE(exists(files_.file("stalled.bin")));

    // Just short of the deadline the transfer still runs: another put is busy.
    clock_.advance(RVQ_FTP_BLOCK_DEADLINE - milliseconds(1));
    pc_sends(put_request("early.txt", 3));
    EXPECT_EQ(next_packet(18), answer(5, 0)) << "the put was ended before its deadline";
    ASSERT_NO_FATAL_FAILURE(pc_waits_for_phone());
    EXPECT_TRUE(exists(files_.file("stalled.bin")));

    clock_.advance(milliseconds(1));
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return !exists(files_.file("stalled.bin")); }, std::chrono::seconds(2)))
        << "the stalled put's partial file is kept";
    EXPECT_EQ(next_packet(26), (Bytes{26, 0, 3})) << "the PC is not told its put ended";
    ASSERT_NO_FATAL_FAILURE(put_and_get_are_served("next.txt"));
    EXPECT_FALSE(exists(files_.file("early.txt")));

    // A block that comes after the deadline belongs to no transfer and writes nothing.
    pc_sends(block("late", true));
    ASSERT_NO_FATAL_FAILURE(pc_waits_for_phone());
    EXPECT_FALSE(exists(files_.file("stalled.bin")));
    EXPECT_EQ(content_of(files_.file("next.txt")), "abc");
}

// Each block restarts the deadline: a put whose blocks come just within it is never ended.
TEST_F(FtpDeadlineTest, APutWhoseBlocksKeepComingIsKept)
{
    pc_sends(put_request("slow.txt", 4));
    ASSERT_EQ(next_packet(18), answer(1, 4));
    for (char c : std::string("slo")) {
        clock_.advance(RVQ_FTP_BLOCK_DEADLINE - milliseconds(1));
        pc_sends(block(std::string(1, c), false));
        ASSERT_NO_FATAL_FAILURE(pc_waits_for_phone());
    }
    clock_.advance(RVQ_FTP_BLOCK_DEADLINE - milliseconds(1));
    pc_sends(block("w", true));
    ASSERT_TRUE(zjx::testing::wait_until([] {
        std::lock_guard<std::mutex> lock(seen_lock);
        return std::find(events.begin(), events.end(), RVQ_FTP_RECEIVED_EVT) != events.end();
    }));
    EXPECT_EQ(content_of(files_.file("slow.txt")), "slow");
}

// A put may announce at most RVQ_FTP_MAX_PUT bytes (the most a file on the phone can hold):
// a larger one is answered 4 with its size at once, the service is not asked, no file is made,
// and the slot stays free; the largest is taken (and cancelled here).
TEST_F(FtpDeadlineTest, APutAnnouncingMoreThanAFileCanHoldIsRefusedAtOnce)
{
    for (uint32_t size : {0xFFFFFFFFu, RVQ_FTP_MAX_PUT + 1}) {
        pc_sends(put_request("huge.bin", size));
        EXPECT_EQ(next_packet(18), answer(4, size)) << size;
        EXPECT_FALSE(exists(files_.file("huge.bin"))) << size;
    }
    {
        std::lock_guard<std::mutex> lock(seen_lock);
        EXPECT_TRUE(authorized_sizes.empty()) << "the service was asked about a put too large";
    }
    pc_sends(put_request("largest.bin", RVQ_FTP_MAX_PUT));
    EXPECT_EQ(next_packet(18), answer(1, RVQ_FTP_MAX_PUT));
    pc_sends({9, 0, 3});
    ASSERT_NO_FATAL_FAILURE(pc_waits_for_phone());
    EXPECT_FALSE(exists(files_.file("largest.bin")));
    ASSERT_NO_FATAL_FAILURE(put_and_get_are_served("after.txt"));
}

} // namespace
