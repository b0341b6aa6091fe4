// The data channel over a pty pair standing in for the modem's device: bytes are bit-reversed
// both ways, stale bytes are drained at open, an empty device gives 0 bytes, a full one makes
// the send give up with the count written, and with no network selected nothing moves.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <string>
#include <vector>

#include "KBTVTELS_Network.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/wait.h"

namespace {

uint8_t reversed(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

TEST(NetBits, EveryByteIsMirrored)
{
    EXPECT_EQ(KBTVTELS_App_3GNetReverseBits(0x01), 0x80);
    EXPECT_EQ(KBTVTELS_App_3GNetReverseBits(0xF0), 0x0F);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(KBTVTELS_App_3GNetReverseBits(static_cast<uint8_t>(b)),
            reversed(static_cast<uint8_t>(b)))
            << b;
    }
}

struct Device : ::testing::Test {
    zjx::testing::PtyPair pty;
    KBTVTELS_NetworkContext* nw = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(KBTVTELS_App_3GNetSetDevicePath(pty.slave_path().c_str()), M4NO_ERROR);
    }
    void TearDown() override
    {
        if (nw) {
            EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
        }
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    }
    std::string read_master(size_t n)
    {
        std::string got;
        EXPECT_TRUE(zjx::testing::wait_until(
            [&] {
                char buf[64];
                ssize_t r = ::read(pty.master(), buf, sizeof buf);
                if (r > 0)
                    got.append(buf, static_cast<size_t>(r));
                return got.size() >= n;
            },
            std::chrono::seconds(5)));
        return got;
    }
};

TEST_F(Device, BytesCrossTheLineBitReversedAndStaleBytesAreDrained)
{
    ASSERT_TRUE(pty.send("stale bytes of an earlier call"));
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 0), M4NO_ERROR);
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->networkSelected, static_cast<M4OSA_UInt32>(KBTVTELS_NETWORK_DEVICE));
    const M4OSA_UInt8 params[] = {7};
    ASSERT_EQ(KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_DEVICE, params), M4NO_ERROR);
    EXPECT_EQ(nw->clientId, 7);
    EXPECT_EQ(KBTVTELS_App_networkWaitforconnect(nw, 0), 1u);
    EXPECT_EQ(KBTVTELS_App_isNetworkConnected(nw), 1u);

    M4OSA_UInt8 buf[160];
    M4OSA_UInt32 size = sizeof buf;
    EXPECT_EQ(KBTVTELS_recvDataFromNetwork(nw, buf, &size), M4NO_ERROR);
    EXPECT_EQ(size, 0u) << "nothing pending: no bytes and no error";

    M4OSA_UInt8 out[] = {0x01, 0xF0, 0x7E, 0xE1};
    EXPECT_EQ(KBTVTELS_sendDataOverNetwork(nw, out, sizeof out), M4NO_ERROR);
    EXPECT_EQ(read_master(4), std::string("\x80\x0F\x7E\x87", 4));
    EXPECT_EQ(out[0], 0x80) << "the caller's buffer is reversed in place";
    EXPECT_EQ(nw->firstWrite, 1);
    EXPECT_EQ(KBTVTELS_App_3GNetSendData(nw, out, 0), 0);

    ASSERT_TRUE(pty.send(std::string("\x80\x0F\x01", 3)));
    std::string in;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            M4OSA_UInt32 n = sizeof buf;
            EXPECT_EQ(KBTVTELS_recvDataFromNetwork(nw, buf, &n), M4NO_ERROR);
            in.append(reinterpret_cast<char*>(buf), n);
            return in.size() >= 3;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(in, std::string("\x01\xF0\x80", 3));

    EXPECT_EQ(KBTVTELS_App_networkDisconnect(nw), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkWaitforDisconnect(nw), 1u);
    EXPECT_EQ(KBTVTELS_App_isNetworkConnected(nw), 0u);
}

TEST_F(Device, AFullDeviceEndsTheSendWithThePartialCount)
{
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_DEVICE, nullptr), M4NO_ERROR);
    // Nobody reads the master: the line fills up and the writes fail with EAGAIN.
    std::vector<M4OSA_UInt8> big(4 << 20, 0x55);
    M4OSA_Int32 sent
        = KBTVTELS_App_3GNetSendData(nw, big.data(), static_cast<M4OSA_UInt32>(big.size()));
    EXPECT_GT(sent, 0);
    EXPECT_LT(static_cast<size_t>(sent), big.size());
    EXPECT_EQ(big[0], 0xAA);
    EXPECT_EQ(KBTVTELS_sendDataOverNetwork(nw, big.data(), 1024), M4NO_ERROR)
        << "the multiplexer always hears success";
}

// The descriptors of this process open on the device.
int device_descriptors(const std::string& device)
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256];
        const ssize_t r = ::readlink(
            ("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        n += r > 0 && std::string(target, static_cast<size_t>(r)) == device;
    }
    return n;
}

// The device is the network's own descriptor: opened again (a second initialisation), the
// first one is closed, and the close leaves none open.
TEST_F(Device, TheDeviceHasOneDescriptorAndTheCloseEndsIt)
{
    const int before = device_descriptors(pty.slave_path());
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 0), M4NO_ERROR);
    EXPECT_EQ(device_descriptors(pty.slave_path()), before + 1);
    ASSERT_EQ(KBTVTELS_App_3GNetInit(nw), M4NO_ERROR);
    EXPECT_EQ(device_descriptors(pty.slave_path()), before + 1) << "the first one is closed";
    EXPECT_EQ(deviceId, nw->deviceFd);
    EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
    nw = nullptr;
    EXPECT_EQ(device_descriptors(pty.slave_path()), before);
    EXPECT_EQ(deviceId, 0);
}

TEST(NetInterface, AMissingDeviceFailsInitAndNoNetworkMovesNothing)
{
    ASSERT_EQ(KBTVTELS_App_3GNetSetDevicePath("/nonexistent/pts"), M4NO_ERROR);
    KBTVTELS_NetworkContext* nw = reinterpret_cast<KBTVTELS_NetworkContext*>(1);
    EXPECT_EQ(KBTVTELS_App_networkInit(&nw, 0), M4ERR_PARAMETER);
    EXPECT_EQ(nw, nullptr);
    EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(std::string(300, 'p').c_str()), M4ERR_PARAMETER);

    KBTVTELS_NetworkContext none{};
    EXPECT_EQ(KBTVTELS_App_networkConnect(&none, 3, nullptr), M4NO_ERROR);
    M4OSA_UInt8 data[] = {1, 2, 3};
    EXPECT_EQ(KBTVTELS_sendDataOverNetwork(&none, data, sizeof data), M4NO_ERROR);
    EXPECT_EQ(data[0], 1) << "no network: the data is not touched";
    M4OSA_UInt32 size = sizeof data;
    EXPECT_EQ(KBTVTELS_recvDataFromNetwork(&none, data, &size), M4NO_ERROR);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(
        KBTVTELS_T2_sendDataOverNetwork(&none, data, sizeof data), KBTVTELS_WAR_NW_PARTIAL_SEND);
    EXPECT_EQ(KBTVTELS_T2_sendDataOverNetwork(&none, data, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkWaitforconnect(&none, 0), 0u);
    M4OSA_UInt32 good = 0;
    EXPECT_EQ(KBTVTELS_isNetworkLinkGood(&good, &none), M4NO_ERROR);
    EXPECT_EQ(good, 1u);
    EXPECT_EQ(KBTVTELS_isNetworkLinkGood(nullptr, &none), M4ERR_PARAMETER);
}

// The loopback test mode's in-memory link: joined, the engine's bytes reach the test terminal and
// back; in the other mode the engine hears itself and the test terminal is refused; a ring takes
// a send whole or not at all, across its end.
TEST(NetLoopback, TheLinkJoinsBothTerminalsOrLoopsTheEngineBackToItself)
{
    KBTVTELS_NetworkContext* nw = nullptr;
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 1), M4NO_ERROR);
    EXPECT_EQ(nw->networkSelected, static_cast<M4OSA_UInt32>(KBTVTELS_NETWORK_LOCAL_LOOPBACK));
    ASSERT_EQ(
        KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_LOCAL_LOOPBACK, nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkWaitforconnect(nw, 0), 1u);

    M4OSA_UInt8 out[] = {0x10, 0x20, 0x30}, in[8] = {};
    ASSERT_EQ(KBTVTELS_sendDataOverNetwork(nw, out, sizeof out), M4NO_ERROR);
    EXPECT_EQ(out[0], 0x10) << "no bit reversal on the link";
    M4OSA_UInt32 n = sizeof in;
    ASSERT_EQ(KBTVTELS_T2_recvDataFromNetwork(nw, in, &n), M4NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), n), "\x10\x20\x30");
    M4OSA_UInt8 back[] = {0x44, 0x55};
    EXPECT_EQ(KBTVTELS_T2_sendDataOverNetwork(nw, back, sizeof back), M4NO_ERROR);
    n = sizeof in;
    ASSERT_EQ(KBTVTELS_recvDataFromNetwork(nw, in, &n), M4NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in), n), "\x44\x55");

    // Mode 1: the engine's bytes come back to it; the test terminal's are refused.
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 1), M4NO_ERROR);
    M4OSA_UInt8 mode = 9;
    ASSERT_EQ(KBTVTELS_App_getNwLoopbackMode(nw, &mode), M4NO_ERROR);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(KBTVTELS_sendDataOverNetwork(nw, out, sizeof out), M4NO_ERROR);
    n = sizeof in;
    ASSERT_EQ(KBTVTELS_recvDataFromNetwork(nw, in, &n), M4NO_ERROR);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(KBTVTELS_T2_sendDataOverNetwork(nw, back, sizeof back), KBTVTELS_WAR_NW_PARTIAL_SEND);

    // A ring takes all or nothing, and keeps order across its end.
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_App_localLoopbackInit(&nw->link), M4NO_ERROR); // both indices at 0
    std::vector<M4OSA_UInt8> big(4000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<M4OSA_UInt8>(i * 7);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 4000), 4000u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 97), 0u);  // 96 left
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 96), 96u); // now full
    std::vector<M4OSA_UInt8> got(4096);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 3000), 3000u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3000, big.begin()));
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 2000), 2000u); // wraps
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 4096), 3096u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, big.begin() + 3000));
    EXPECT_TRUE(std::equal(got.begin() + 1000, got.begin() + 1096, big.begin()));
    EXPECT_TRUE(std::equal(got.begin() + 1096, got.begin() + 3096, big.begin()));
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 10), 0u);

    // A put stops short of the unread bytes: it may not reach the read index (the ring fills
    // only when a put ends at its end while the read index is at its start), nor write into a
    // full ring.
    big.resize(4096);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<M4OSA_UInt8>(i * 7);
    ASSERT_EQ(KBTVTELS_App_localLoopbackInit(&nw->link), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 96), 96u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 96), 96u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 4000), 4000u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 96), 0u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 95), 95u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 4096), 4095u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000, big.begin()));
    EXPECT_TRUE(std::equal(got.begin() + 4000, got.begin() + 4095, big.begin()));
    // Write 4090, read 4: a put of 10 would wrap onto the read index; 9 stops before it.
    ASSERT_EQ(KBTVTELS_App_localLoopbackInit(&nw->link), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 4090), 4090u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 4), 4u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 10), 0u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data() + 100, 9), 9u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 4096), 4095u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4086, big.begin() + 4));
    EXPECT_TRUE(std::equal(got.begin() + 4086, got.begin() + 4095, big.begin() + 100));
    // Filled to its end from a read index at its start, the ring takes nothing more.
    ASSERT_EQ(KBTVTELS_App_localLoopbackInit(&nw->link), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 4000), 4000u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 96), 96u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackSendT1Data(&nw->link, big.data(), 1), 0u);
    EXPECT_EQ(KBTVTELS_App_localLoopbackRecvT2Data(&nw->link, got.data(), 4096), 4096u);

    EXPECT_EQ(KBTVTELS_App_networkDisconnect(nw), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkWaitforDisconnect(nw), 1u);
    EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
}

} // namespace
