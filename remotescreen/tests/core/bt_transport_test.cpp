// The Bluetooth transport: the service's socket seen through the adapter's ring buffer, a
// session carried over it, and the rule that a session on another transport suspends it
// without the service hearing of a disable.
#include "rvq_core.h"
#include "rvq_xpt_bt.h"

#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex lock;
std::vector<std::string> service_calls;
Bytes written;
std::vector<int32_t> core_events;
std::vector<std::pair<int32_t, int32_t>> adapter_events;

const RvqBtServiceOps SERVICE = {
    [](bool listen) {
        std::lock_guard<std::mutex> hold(lock);
        service_calls.push_back(listen ? "listen" : "stop");
    },
    [](const uint8_t* bytes, int32_t length) {
        std::lock_guard<std::mutex> hold(lock);
        written.insert(written.end(), bytes, bytes + length);
    },
};

// A second link standing for USB: connects when the test says so.
const RvqXptOps OTHER = {
    [](void (*)(int32_t, int32_t, uint8_t), const uint8_t*) -> int32_t { return 1; },
    [] {},
    [](const uint8_t*) -> int32_t {
        rvq_xpt_cback(1, RVQ_XPTCB_ENABLED, 1);
        return 1;
    },
    [](void) -> int32_t {
        rvq_xpt_cback(1, RVQ_XPTCB_DISABLED, 0);
        return 1;
    },
    nullptr,
    nullptr,
    [](const uint8_t*, int32_t length) -> int32_t {
        rvq_xpt_cback(1, RVQ_XPTCB_SENT, 0);
        return length;
    },
    [](uint8_t*, int32_t) -> int32_t { return 0; },
};

bool saw(int32_t event, size_t times = 1)
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<size_t>(std::count(core_events.begin(), core_events.end(), event)) >= times;
}

std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> hold(lock);
    return service_calls;
}

class BluetoothTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            service_calls.clear();
            written.clear();
            core_events.clear();
        }
        rvq_xpt_register(0, &rvq_xpt_android_bt);
        rvq_xpt_register(1, &OTHER);
        rvq_xpt_bt_register_service(&SERVICE);
        ASSERT_EQ(RVQ_Initialize([](int32_t event, void*) {
            std::lock_guard<std::mutex> hold(lock);
            core_events.push_back(event);
        }),
            1);
        uint8_t settings[112] = {};
        RVQ_EnableService(0, settings);
        ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_ENABLED_EVT); }));
        EXPECT_EQ(calls(), (std::vector<std::string>{"listen"}));
    }
    void TearDown() override { RVQ_Terminate(); }
};

TEST_F(BluetoothTransportTest, SessionRunsOverTheServiceSocket)
{
    rvq_xpt_inform_bt_connection(1);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_CONNECTED_EVT); }));
    EXPECT_EQ(RVQ_GetCurrentTransport(), 0);
    // The PC's sync request arrives in two pieces; the phone answers through the service.
    const uint8_t sync[] = {12, 0, 3};
    rvq_xpt_inform_bt_data_received(sync, 1);
    rvq_xpt_inform_bt_data_received(sync + 1, 2);
    Bytes all;
    ASSERT_TRUE(zjx::testing::wait_until([&] {
        std::lock_guard<std::mutex> hold(lock);
        all = written;
        return all.size() >= 15 + 3;
    }));
    // First the connect's context notice (text can be edited), then the sync answer.
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 3), (Bytes{20, 0, 15}));
    EXPECT_EQ(Bytes(all.end() - 3, all.end()), (Bytes{13, 0, 3}));
    rvq_xpt_inform_bt_connection(0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISCONNECTED_EVT); }));
    EXPECT_EQ(RVQ_GetCurrentTransport(), -1);
    EXPECT_EQ(RVQ_IsServiceEnabled(0), 1);
}

size_t count_of(int32_t event)
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<size_t>(std::count(core_events.begin(), core_events.end(), event));
}

TEST_F(BluetoothTransportTest, EnableRequestForAnEnabledLinkDoesNothing)
{
    uint8_t settings[112] = {};
    RVQ_EnableService(0, settings);
    RVQ_EnableService(1, settings);
    ASSERT_TRUE(zjx::testing::wait_until([] { return RVQ_IsServiceEnabled(1) == 1; }));
    // The other link's disable is handled after everything posted before it.
    RVQ_DisableService(1);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISABLED_EVT); }));
    EXPECT_EQ(count_of(RVQ_ENABLED_EVT), 2u); // Bluetooth once, the other link once
    EXPECT_EQ(calls(), (std::vector<std::string>{"listen"}));
}

class SuspendedBluetoothTest : public BluetoothTransportTest {
protected:
    // A session on the other link: Bluetooth stops listening and the service hears nothing.
    void SetUp() override
    {
        BluetoothTransportTest::SetUp();
        uint8_t settings[112] = {};
        RVQ_EnableService(1, settings);
        ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_ENABLED_EVT, 2); }));
        rvq_xpt_cback(1, RVQ_XPTCB_CONNECTED, 0);
        ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_CONNECTED_EVT); }));
        ASSERT_TRUE(zjx::testing::wait_until([] { return calls().size() == 2; }));
        EXPECT_EQ(calls()[1], "stop");
        EXPECT_FALSE(saw(RVQ_DISABLED_EVT));
        EXPECT_EQ(RVQ_IsServiceEnabled(0), 1); // suspended, not disabled
    }
};

TEST_F(SuspendedBluetoothTest, ListensAgainWhenTheOtherSessionEnds)
{
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISCONNECTED_EVT); }));
    ASSERT_TRUE(zjx::testing::wait_until([] { return calls().size() == 3; }));
    EXPECT_EQ(calls()[2], "listen");
    EXPECT_FALSE(saw(RVQ_ENABLED_EVT, 3)); // the re-enable is reported to nobody
    RVQ_DisableService(0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISABLED_EVT); }));
    EXPECT_EQ(calls().back(), "stop");
    EXPECT_EQ(RVQ_IsServiceEnabled(0), 0);
}

TEST_F(SuspendedBluetoothTest, EnableRequestLeavesItSuspendedUntilTheSessionEnds)
{
    uint8_t settings[112] = {};
    RVQ_EnableService(0, settings);
    RVQ_DisableService(1); // handled after the enable request
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISABLED_EVT); }));
    EXPECT_EQ(calls().size(), 2u); // not listening during the other link's session
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return calls().size() == 3; }));
    EXPECT_EQ(calls()[2], "listen");
}

TEST_F(SuspendedBluetoothTest, DisableRequestReleasesItAtOnce)
{
    RVQ_DisableService(0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISABLED_EVT); }));
    EXPECT_EQ(RVQ_IsServiceEnabled(0), 0);
    rvq_xpt_cback(1, RVQ_XPTCB_DISCONNECTED, 0);
    ASSERT_TRUE(zjx::testing::wait_until([] { return saw(RVQ_DISCONNECTED_EVT); }));
    EXPECT_EQ(calls().size(), 2u); // not listening again
}

// The adapter alone: a ring of 16384 bytes that drops what does not fit and is emptied by a
// connection notice; one data event per notice that leaves bytes waiting.
TEST(BluetoothAdapter, RingKeepsWhatFitsAndConnectionEmptiesIt)
{
    ASSERT_EQ(rvq_xpt_android_bt.initialize(
                  [](int32_t type, int32_t event, uint8_t) {
                      std::lock_guard<std::mutex> hold(lock);
                      adapter_events.emplace_back(type, event);
                  },
                  nullptr),
        1);
    Bytes big(20000);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    rvq_xpt_inform_bt_data_received(big.data(), 20000);
    Bytes got(30000);
    int32_t n = rvq_xpt_android_bt.receive(got.data(), 30000);
    ASSERT_EQ(n, 16384);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, big.begin()));
    EXPECT_EQ(rvq_xpt_android_bt.receive(got.data(), 10), 0);
    rvq_xpt_inform_bt_data_received(big.data(), 0); // nothing waiting: no event
    rvq_xpt_inform_bt_data_received(big.data(), 100);
    rvq_xpt_inform_bt_connection(2); // any value above 1 is a connection
    EXPECT_EQ(rvq_xpt_android_bt.receive(got.data(), 10), 0);
    EXPECT_EQ(adapter_events,
        (std::vector<std::pair<int32_t, int32_t>>{
            {0, RVQ_XPTCB_DATA}, {0, RVQ_XPTCB_DATA}, {0, RVQ_XPTCB_CONNECTED}}));
}

} // namespace
