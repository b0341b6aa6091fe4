// AT command time-outs on pty-backed DLCs: a command the modem never answers ends with
// AT_ERROR_TIMEOUT after its time-out; three in a row on one DLC without data in between ask
// for the modem restart once per process (every case is a process of its own). The 5 s command
// time-out passes in protocol time, run 10 times faster than real time.
#include "at_channel.h"
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::mutex s_resetMutex;
std::vector<std::pair<int, int>> s_resets; // cause, dlc

void recordReset(int cause, int dlc)
{
    std::lock_guard<std::mutex> lock(s_resetMutex);
    s_resets.push_back({cause, dlc});
}

std::vector<std::pair<int, int>> resets()
{
    std::lock_guard<std::mutex> lock(s_resetMutex);
    return s_resets;
}

class AtChannelTimeoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        properties = usePrivatePropertyDirectory();
        ASSERT_FALSE(properties.empty());
        ASSERT_EQ(0, InitAtChannelsTlsData(2));
        at_set_on_cp_reset_request(recordReset);
    }
    zjx::testing::FastClock fast{10};
    void TearDown() override { std::filesystem::remove_all(properties); }
    std::filesystem::path properties;
};

// With "ril.ATCommandTimeout" at "1" every received line is dropped: three commands on each of
// two DLCs time out, and only the first DLC to reach three asks for the restart.
TEST_F(AtChannelTimeoutTest, ThreeInARowRequestTheRestartOnce)
{
    setProperty(properties, "ril.ATCommandTimeout", "1");
    SimulatedDlc first(0);
    SimulatedDlc second(1);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    zjx::testing::LogCapture log;
    auto sendThree = [](int dlc, std::vector<int>* results) {
        for (int i = 0; i < 3; i++) {
            results->push_back(at_send_command(dlc, "AT+XFOO=1", nullptr));
        }
    };
    std::vector<int> firstResults;
    std::vector<int> secondResults;
    auto start = zjx::now();
    std::thread a(sendThree, 0, &firstResults);
    std::thread b(sendThree, 1, &secondResults);
    a.join();
    b.join();
    long took = elapsedMs(start);
    EXPECT_EQ(std::vector<int>(3, AT_ERROR_TIMEOUT), firstResults);
    EXPECT_EQ(std::vector<int>(3, AT_ERROR_TIMEOUT), secondResults);
    EXPECT_GE(took, 3 * 5000);
    EXPECT_LT(took, 3 * 5000 + 5000);

    std::vector<std::pair<int, int>> requested = resets();
    ASSERT_EQ(1u, requested.size());
    EXPECT_EQ(1, requested[0].first);
    EXPECT_TRUE(
        log.contains("Triggering AT Command Timeout............ril.AT_command_Timeout is 1"));
    EXPECT_TRUE(log.contains(
        "atchannel: at_send_command_full: Exceed maximum timeout = 3. call timeout handler."));
    EXPECT_TRUE(log.contains("atchannel: at_send_command_full: restart RILD"));
    EXPECT_TRUE(log.contains("err = ETIMEDOUT cmd = AT+XFOO=1"));
    uint8_t present = 0;
    ASSERT_EQ(0, at_get_timeout_counts(requested[0].second, &present, nullptr));
    EXPECT_EQ(3, present);

    // With the switch off again the channel answers.
    setProperty(properties, "ril.ATCommandTimeout", "0");
    EXPECT_EQ(0, at_send_command(0, "AT", nullptr));
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.close());
}

// A silent modem: each command times out after its own time-out, data read in between resets
// the present count, so three time-outs not in a row ask for nothing.
TEST_F(AtChannelTimeoutTest, DataBetweenTimeoutsResetsTheCount)
{
    SimulatedDlc dlc(0);
    dlc.modem.on("AT+XSILENT", {});
    ASSERT_TRUE(dlc.open());
    for (int i = 0; i < 2; i++) {
        auto start = zjx::now();
        AtCmdResult* result = reinterpret_cast<AtCmdResult*>(0x1);
        EXPECT_EQ(AT_ERROR_TIMEOUT, at_send_command(0, "AT+XSILENT", &result));
        EXPECT_EQ(nullptr, result);
        EXPECT_GE(elapsedMs(start), 5000);
        EXPECT_LT(elapsedMs(start), 8000);
    }
    uint8_t present = 0;
    uint16_t total = 0;
    ASSERT_EQ(0, at_get_timeout_counts(0, &present, &total));
    EXPECT_EQ(2, present);
    EXPECT_EQ(2, total);

    // Any data from the modem (here an unsolicited line) proves it alive.
    dlc.modem.send("+CREG: 1\r\n");
    ASSERT_TRUE(ChannelEvents::get().waitLines(1));
    ASSERT_EQ(0, at_get_timeout_counts(0, &present, &total));
    EXPECT_EQ(0, present);

    EXPECT_EQ(AT_ERROR_TIMEOUT, at_send_command(0, "AT+XSILENT", nullptr));
    ASSERT_EQ(0, at_get_timeout_counts(0, &present, &total));
    EXPECT_EQ(1, present);
    EXPECT_EQ(3, total);
    EXPECT_TRUE(resets().empty());
    EXPECT_TRUE(dlc.close());
}

} // namespace
