// Screen streaming end to end: zjrvqd captures a simulated 480 x 800 framebuffer, the core in
// this process encodes it, and a PC client on the USB pty answers the flow-control syncs,
// gathers the chunks and reads the frame back with the reader written from the frame format.
#include "../codec/frame_decoder.h"
#include "rvq_core.h"
#include "rvq_huff.h"
#include "rvq_protocol.h"
#include "rvq_util.h"
#include "rvq_xpt_usb.h"
#include "rvqd_capture.h"
#include "pc_packets.h"
#include "usb_daemon.h"

#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

namespace {

using rvqtest::Bytes;

const RvqInputOps STREAM_INPUT
    = {nullptr, nullptr, nullptr, [](uint8_t field[32]) { memcpy(field, "pc-link", 7); }};

// The PC side of the serial link: FE-framed packets and raw FF control replies.
class PcClient {
public:
    explicit PcClient(int fd) : fd_(fd) { }

    bool send_packet(const Bytes& packet)
    {
        Bytes framed = {0xFE, static_cast<uint8_t>((packet.size() + 3) >> 8),
            static_cast<uint8_t>(packet.size() + 3)};
        framed.insert(framed.end(), packet.begin(), packet.end());
        return write(fd_, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
    }

    // The next packet from the phone (the FE header removed), or empty after the wait.
    Bytes next(int wait_ms = 10000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            if (held_.size() >= 3) {
                size_t total = held_[0] == 0xFF ? 4 : (size_t{held_[1]} << 8 | held_[2]);
                if (held_[0] == 0xFF && held_.size() >= 4) {
                    Bytes packet(held_.begin(), held_.begin() + 4);
                    held_.erase(held_.begin(), held_.begin() + 4);
                    return packet;
                }
                if (held_[0] == 0xFE && total >= 3 && held_.size() >= total) {
                    Bytes packet(held_.begin() + 3, held_.begin() + static_cast<long>(total));
                    held_.erase(held_.begin(), held_.begin() + static_cast<long>(total));
                    return packet;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            uint8_t buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof(buffer));
            if (n <= 0) {
                return {};
            }
            held_.insert(held_.end(), buffer, buffer + n);
        }
    }

private:
    int fd_;
    Bytes held_;
};

Bytes halve(const Bytes& plane, int w, int h)
{
    Bytes out(static_cast<size_t>(w / 2 * h / 2));
    for (int r = 0; r < h; r += 2) {
        for (int c = 0; c < w; c += 2) {
            int m0 = (plane[r * w + c] + plane[(r + 1) * w + c]) >> 1;
            int m1 = (plane[r * w + c + 1] + plane[(r + 1) * w + c + 1]) >> 1;
            out[(r / 2) * (w / 2) + c / 2] = static_cast<uint8_t>((m0 + m1) >> 1);
        }
    }
    return out;
}

TEST(RvqUsbStream, PcReceivesTheSimulatedScreenInPacedChunks)
{
    zjx::testing::ScratchDir scratch;
    zjx::testing::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminals (/dev/ptmx) on this machine";
    const std::string dir = scratch.path() + "/zjrvq";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::vector<uint32_t> screen(480 * 800);
    for (int y = 0; y < 800; y++) {
        for (int x = 0; x < 480; x++) {
            bool text = (x % 12 < 2 && y % 20 < 14) || (y % 20 == 6 && x % 12 < 8);
            screen[y * 480 + x] = text
                ? 0xFF102030u
                : 0xFF000000u | uint32_t(x / 2) << 16 | uint32_t(y / 4) << 8 | 0x80u;
        }
    }
    std::ofstream(scratch.file("fb.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(screen.data()), static_cast<long>(screen.size() * 4));
    rvqtest::UsbDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(
        daemon.start(scratch.file("fb.raw"), pty.slave_path(), dir, "ipc_capture"));

    ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", dir.c_str(), 1), 0);
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    rvq_input_register(&STREAM_INPUT);
    ASSERT_EQ(RVQ_Initialize([](int32_t, void*) {}), 1);
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));

    PcClient pc(pty.master());
    const uint8_t connect[] = {0xF7, 0xFF, 0x01, 0, 0, 0};
    ASSERT_EQ(write(pty.master(), connect, 6), 6);
    EXPECT_EQ(pc.next(), (Bytes{0xFF, 0x00, 0x04, 0x01}));
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));
    EXPECT_EQ(pc.next(), (Bytes{20, 0, 15, 1, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0}));
    ASSERT_TRUE(pc.send_packet(rvqtest::salted_auth_packet(rvq_protocol_auth_salt(), "pc-link")));
    EXPECT_EQ(pc.next(), (Bytes{25, 0, 4, 1}));

    ASSERT_TRUE(pc.send_packet({3, 0, 5, 2, 0})); // start: quality 2, wavelet mode
    EXPECT_EQ(pc.next(), (Bytes{14, 0, 7, 0, 240, 1, 144}));
    ASSERT_TRUE(pc.send_packet({5, 0, 3})); // release the first frame

    // Gathers one frame, answering every sync request on the way; returns its kind.
    int syncs = 0;
    auto gather = [&](Bytes* frame) {
        int kind = -1;
        for (;;) {
            Bytes packet = pc.next();
            if (packet.empty()) {
                ADD_FAILURE() << "stream stalled after " << frame->size() << " bytes";
                return -1;
            }
            if (packet[0] == 12) {
                syncs++;
                EXPECT_TRUE(pc.send_packet({13, 0, 3}));
                continue;
            }
            EXPECT_GE(packet[0], 15);
            EXPECT_LE(packet[0], 17);
            EXPECT_EQ(packet.size(), size_t{packet[1]} << 8 | packet[2]);
            EXPECT_LE(packet.size(), 1024u);
            kind = packet[0] - 15;
            frame->insert(frame->end(), packet.begin() + 4, packet.end());
            if ((packet[3] & 0x80) != 0) {
                return kind;
            }
        }
    };
    Bytes frame;
    int kind = gather(&frame);
    EXPECT_EQ(kind, 0); // the first frame is a full frame
    EXPECT_GT(syncs, 0);
    ASSERT_GT(frame.size(), 12u);
    frame.resize(frame.size() - 12); // capture span, encode span, encode time
    auto segments = rvqtest::split_segments(frame.data(), frame.size(), {});
    ASSERT_TRUE(segments.ok);
    ASSERT_EQ(segments.streams.size(), 6u);
    auto low = rvqtest::decode_dc_differences(
        segments.streams[3], rvqtest::canonical_codes(RVQ_Huff_GetTable(0)), 60 * 100);
    ASSERT_TRUE(low.has_value());
    // The daemon's halved screen, halved twice more by the wavelet.
    RvqResizer resizer(480, 800);
    resizer.resize(reinterpret_cast<const uint8_t*>(screen.data()));
    Bytes luma(resizer.frame().begin(), resizer.frame().begin() + 240 * 400);
    EXPECT_TRUE(rvqtest::undo_prediction(*low, 60) == halve(halve(luma, 240, 400), 120, 200));

    // The screen stays still: after the pacing delay the loop sends one refinement frame.
    Bytes refinement;
    ASSERT_EQ(gather(&refinement), 2);
    refinement.resize(refinement.size() - 12);
    auto refined = rvqtest::split_segments(refinement.data(), refinement.size(), {});
    ASSERT_TRUE(refined.ok);
    EXPECT_EQ(refined.streams.size(), 9u);
    ASSERT_TRUE(pc.send_packet({4, 0, 3}));
    RVQ_Terminate();
}

} // namespace
