// A whole USB session: the PC client on the master of a pty that stands for /dev/ttyGS1, the
// real zjrvqd bridging it to the core's sockets, and the core running in this process.
#include "rvq_core.h"
#include "rvq_protocol.h"
#include "rvq_util.h"
#include "rvq_xpt_usb.h"
#include "usb_daemon.h"

#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

std::mutex seen_lock;
std::vector<std::string> keys;
std::vector<int32_t> core_events;

const RvqInputOps SESSION_INPUT = {
    [](int32_t code, int32_t action) {
        std::lock_guard<std::mutex> lock(seen_lock);
        keys.push_back(std::to_string(code) + "/" + std::to_string(action));
    },
    nullptr,
    nullptr,
    [](uint8_t field[32]) { memcpy(field, "pc-link", 7); },
};

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

TEST(RvqUsbSession, PcConnectsAuthenticatesSendsKeysLeavesAndComesBackClean)
{
    zjx::testing::ScratchDir scratch;
    zjx::testing::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminals (/dev/ptmx) on this machine";
    const std::string dir = scratch.path() + "/zjrvq";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(scratch.file("fb.raw")).put('\0');
    rvqtest::UsbDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(
        daemon.start(scratch.file("fb.raw"), pty.slave_path(), dir, "ipc_diag"));

    ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", dir.c_str(), 1), 0);
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    rvq_input_register(&SESSION_INPUT);
    ASSERT_EQ(RVQ_Initialize([](int32_t event, void*) {
        std::lock_guard<std::mutex> lock(seen_lock);
        core_events.push_back(event);
    }),
        1);
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));

    // Connection request: control packet A with the connect flag set.
    ASSERT_TRUE(pty.send(bytes({0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00})));
    // The acknowledgement, then the connect's editing notice (context type 5, action 1),
    // framed; both may come in one read.
    const std::string ack = bytes({0xFF, 0x00, 0x04, 0x01});
    const std::string notice
        = bytes({0xFE, 0x00, 0x12, 20, 0x00, 0x0F, 1, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0});
    EXPECT_EQ(pty.read_until(ack + notice), ack + notice);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));

    // Sync, then authentication, each as an FE data packet; replies come back framed.
    ASSERT_TRUE(pty.send(bytes({0xFE, 0x00, 0x06, 0x0C, 0x00, 0x03})));
    EXPECT_EQ(pty.read_until(bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03})),
        bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03}));
    uint8_t field[32] = {};
    memcpy(field, "pc-link", 7);
    RvqMd5Context md5;
    RVQ_MD5_Start(&md5);
    RVQ_MD5_Update(&md5, rvq_protocol_auth_salt(), 20);
    RVQ_MD5_Update(&md5, field, 32);
    uint8_t digest[16];
    RVQ_MD5_Finish(digest, &md5);
    std::string auth = bytes({0xFE, 0x00, 22, 24, 0x00, 19});
    auth.append(reinterpret_cast<const char*>(digest), 16);
    ASSERT_TRUE(pty.send(auth));
    EXPECT_EQ(pty.read_until(bytes({0xFE, 0x00, 0x07, 25, 0x00, 0x04, 0x01})),
        bytes({0xFE, 0x00, 0x07, 25, 0x00, 0x04, 0x01}));

    // BACK pressed and released.
    ASSERT_TRUE(pty.send(bytes({0xFE, 0x00, 0x09, 0, 0, 6, 0, 158, 0})));
    ASSERT_TRUE(pty.send(bytes({0xFE, 0x00, 0x09, 0, 0, 6, 0, 158, 1})));
    EXPECT_TRUE(zjx::testing::wait_until([] {
        std::lock_guard<std::mutex> lock(seen_lock);
        return keys == std::vector<std::string>{"158/0", "158/1"};
    }));

    // The PC leaves: FF 00 04 00 confirms, and the session ends.
    ASSERT_TRUE(pty.send(bytes({0xFF, 0x00, 0x04, 0x00})));
    EXPECT_EQ(pty.read_until(bytes({0xFF, 0x00, 0x04, 0x00})), bytes({0xFF, 0x00, 0x04, 0x00}));
    EXPECT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == -1; }));

    // Between sessions the PC goes on sending, packets that claim far more bytes than follow:
    // none of it may reach the next session, which answers its first sync.
    std::string stale;
    for (int i = 0; i < 16; i++) {
        stale += bytes({0xFE, 0x00, 0x06, 0x0C, 0x04, 0x00});
    }
    ASSERT_TRUE(pty.send(stale));
    ASSERT_TRUE(pty.send(bytes({0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00})));
    EXPECT_EQ(pty.read_until(ack + notice), ack + notice);
    ASSERT_TRUE(pty.send(bytes({0xFE, 0x00, 0x06, 0x0C, 0x00, 0x03})));
    EXPECT_EQ(pty.read_until(bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03})),
        bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03}))
        << "the new session read the old one's bytes first";

    RVQ_Terminate();
}

// A PC that lost track of its session asks to connect again: the session ends and the PC hears
// so (FF 00 04 00) at once, its disconnect after that is confirmed the same way, and a fresh
// connect request opens a new session.
TEST(RvqUsbSession, SecondConnectRequestEndsTheSessionAndEveryRequestIsAnswered)
{
    zjx::testing::ScratchDir scratch;
    zjx::testing::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminals (/dev/ptmx) on this machine";
    const std::string dir = scratch.path() + "/zjrvq";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::ofstream(scratch.file("fb.raw")).put('\0');
    rvqtest::UsbDaemon daemon;
    ASSERT_NO_FATAL_FAILURE(
        daemon.start(scratch.file("fb.raw"), pty.slave_path(), dir, "ipc_diag"));
    ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", dir.c_str(), 1), 0);
    rvq_xpt_register(1, &rvq_xpt_android_usb);
    rvq_input_register(&SESSION_INPUT);
    ASSERT_EQ(RVQ_Initialize([](int32_t, void*) {}), 1);
    uint8_t settings[112] = {};
    RVQ_EnableService(1, settings);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));

    const std::string connect = bytes({0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00});
    const std::string accepted = bytes({0xFF, 0x00, 0x04, 0x01});
    const std::string ended = bytes({0xFF, 0x00, 0x04, 0x00});
    const auto within = std::chrono::seconds(3);
    // The acceptance, then the session's editing notice.
    const std::string notice
        = bytes({0xFE, 0x00, 0x12, 20, 0x00, 0x0F, 1, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0});
    ASSERT_TRUE(pty.send(connect));
    ASSERT_EQ(pty.read_until(accepted + notice, within), accepted + notice);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));

    ASSERT_TRUE(pty.send(connect));
    EXPECT_NE(pty.read_until(ended, within).find(ended), std::string::npos)
        << "a second connect request went unanswered";
    EXPECT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == -1; }));
    ASSERT_TRUE(pty.send(ended));
    EXPECT_EQ(pty.read_until(ended, within), ended)
        << "the disconnect after the session had ended went unanswered";

    ASSERT_TRUE(pty.send(connect));
    EXPECT_NE(pty.read_until(accepted, within).find(accepted), std::string::npos);
    EXPECT_TRUE(zjx::testing::wait_until([] { return RVQ_GetCurrentTransport() == 1; }));
    RVQ_Terminate();
}

} // namespace
