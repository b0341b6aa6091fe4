// The simulated P2P radio on its own: notification masks, result buffers that are too small,
// and a disconnect wait that a close must end.
#include "wlp2p.h"
#include "wlp2p_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Drives the simulated radio through the public library calls and checks which notifications and
// results come back. The callback collects codes under a lock, since they arrive on the library's
// thread, and each check takes the collected list and leaves it empty. A test therefore waits for
// the radio to go idle before it reads the codes or a state that notifications lead to.
std::mutex codes_lock;
std::vector<uint32_t> codes;

void record(void* context, uint32_t code, const uint8_t*, uint32_t)
{
    EXPECT_EQ(reinterpret_cast<void*>(0x1234), context);
    std::lock_guard<std::mutex> hold(codes_lock);
    codes.push_back(code);
}

std::vector<uint32_t> take_codes()
{
    std::lock_guard<std::mutex> hold(codes_lock);
    return std::exchange(codes, {});
}

class wlp2p_air_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlp2p_sim_reset();
        ASSERT_EQ(0, KSTP2PInitialize(1, 0));
        // 511 sets bits 0 to 8, which selects the codes from 0x1000 to 0x9FFF.
        ASSERT_EQ(0, KSTP2PRegisterNotification(511, record, reinterpret_cast<void*>(0x1234), 0));
        handle = KSTP2POpen("wlan0", "wlan0");
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override
    {
        // This also runs after a failed SetUp() and after a test that has closed the session
        // itself, so the results are not checked.
        KSTP2PClose(handle);
        KSTP2PUnRegisterNotification(handle);
        KSTP2PUninitialize(handle);
        // Late notifications are drained and dropped, so none of them count in the next test.
        wlp2p_sim_wait_idle(2000);
        take_codes();
    }
    KSTP2P_HANDLE handle = nullptr;
};

wlp2p_sim_peer peer(uint8_t last)
{
    wlp2p_sim_peer p;
    p.device_mac = {0x02, 0, 0, 0, 0, last};
    p.interface_mac = {0x06, 0, 0, 0, 0, last};
    p.name = "peer";
    return p;
}

} // namespace

TEST_F(wlp2p_air_test, mask_selects_notification_groups)
{
    ASSERT_EQ(0, KSTP2PRegisterNotification(1, record, reinterpret_cast<void*>(0x1234), 0));
    // The unwanted code goes in first: once the later one has arrived, the earlier one was
    // filtered out and not merely slow.
    wlp2p_sim_inject(0x2201, {});
    wlp2p_sim_inject(0x1001, {});
    ASSERT_TRUE(wlp2p_sim_wait_idle(2000));
    EXPECT_EQ(std::vector<uint32_t>{0x1001}, take_codes());

    // Bit n-1 selects the codes 0xn000-0xnFFF, for every leading digit; 0x0xxx has no bit.
    const std::pair<uint32_t, std::vector<uint32_t>> masks[] = {
        {511, {0x1001, 0x2001, 0x3001, 0x4001, 0x5001, 0x6001, 0x7001, 0x8001, 0x9001}},
        {0x100, {0x9001}},
        {0x200, {0xA001}},
        {0x4000, {0xF001}},
        {0xFFFFFFFF,
            {0x1001, 0x2001, 0x3001, 0x4001, 0x5001, 0x6001, 0x7001, 0x8001, 0x9001, 0xA001, 0xB001,
                0xC001, 0xD001, 0xE001, 0xF001}},
    };
    for (const auto& [mask, delivered] : masks) {
        ASSERT_EQ(0, KSTP2PRegisterNotification(mask, record, reinterpret_cast<void*>(0x1234), 0));
        for (uint32_t group = 0; group <= 0xF; ++group) {
            // The group becomes the leading hex digit, so 10 gives 0xA001, which needs bit 9, mask
            // 0x200.
            wlp2p_sim_inject(group << 12 | 0x001, {});
        }
        ASSERT_TRUE(wlp2p_sim_wait_idle(2000));
        EXPECT_EQ(delivered, take_codes()) << std::hex << mask;
    }
    EXPECT_EQ(KSTP2P_ERR_BAD_ARGUMENT, KSTP2PRegisterNotification(511, nullptr, nullptr, 0));
}

TEST_F(wlp2p_air_test, results_fill_only_the_room_given_and_bad_handles_are_refused)
{
    wlp2p_sim_add_peer(peer(1));
    wlp2p_sim_add_peer(peer(2));
    // Room for one entry and 10 bytes more, with two peers on the air: only whole entries may be
    // written. The count starts at 99 to show that the call sets it.
    std::vector<uint8_t> one(WLP2P_PEER_ENTRY_SIZE + 10);
    uint32_t count = 99;
    ASSERT_EQ(0,
        KSTP2PGetDiscoverResult(handle, 0, one.data(), static_cast<uint32_t>(one.size()), &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ((wlp2p_mac{0x02, 0, 0, 0, 0, 1}), wlp2p_read_peer_entry(one.data()).device_mac);

    // The address of a local variable is a non-null handle that the library did not give out.
    int other = 0;
    EXPECT_EQ(
        KSTP2P_ERR_BAD_HANDLE, KSTP2PDiscover(&other, one.data(), WLP2P_DISCOVER_PARAMS_SIZE));
    // 75 is one byte short of a discovery parameter record.
    EXPECT_EQ(KSTP2P_ERR_BAD_ARGUMENT, KSTP2PDiscover(handle, one.data(), 75));
    EXPECT_EQ(nullptr, KSTP2POpen("eth0", "eth0"));
}

TEST_F(wlp2p_air_test, disconnect_wait_ends_when_the_session_closes)
{
    wlp2p_sim_peer member = peer(3);
    // Intent 0 against this device's 10 makes this device the group owner, which the KSTP2PIsAP
    // check below relies on.
    member.intent = 0;
    wlp2p_sim_add_peer(member);
    ASSERT_EQ(0, KSTP2PSetGOIntent(handle, 10));
    uint8_t entry[WLP2P_PEER_ENTRY_SIZE];
    wlp2p_peer_entry e;
    // The peer is named by its device address alone; the other fields keep their defaults.
    e.device_mac = member.device_mac;
    wlp2p_write_peer_entry(e, entry);
    ASSERT_EQ(0, KSTP2PCreateLink(handle, entry, 60));
    // The first link is still in progress until the button is pushed, so a second request is
    // turned away.
    EXPECT_EQ(KSTP2P_ERR_BUSY, KSTP2PCreateLink(handle, entry, 60));
    ASSERT_EQ(0, KSTP2PPushButton(handle));
    ASSERT_TRUE(wlp2p_sim_wait_idle(2000));
    ASSERT_EQ(1, KSTP2PIsAP(handle));

    auto waiter = std::async(std::launch::async, [&] { return KSTP2PWaitForDisconnect(handle); });
    // Without this wait the close could come before the thread has blocked, and the test would not
    // show that a close ends a wait.
    ASSERT_TRUE(wlp2p_sim_wait_disconnect_waiters(1, 3000));
    // A zero timeout only polls: the wait must still be pending before the close.
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(std::chrono::milliseconds(0)));
    ASSERT_EQ(0, KSTP2PClose(handle));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(3)));
    EXPECT_EQ(0, waiter.get());
}
