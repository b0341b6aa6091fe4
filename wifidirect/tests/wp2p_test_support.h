// Test fixture for the Wi-Fi Direct layer: records what reaches the service's callback and the
// log, resets the simulated air, and opens a session against it.
#ifndef ZJX_WIFIDIRECT_TESTS_WP2P_TEST_SUPPORT_H
#define ZJX_WIFIDIRECT_TESTS_WP2P_TEST_SUPPORT_H

#include "wlp2p_sim.h"
#include "wp2p_zrv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct log_line {
    int priority;
    std::string text;
};

// Codes the service received, in order.
std::vector<uint32_t> received_codes();
void clear_received_codes();
void record_code(uint32_t code);
// Waits (bounded) until `code` has been received.
bool wait_for_code(uint32_t code, int timeout_ms = 3000);

std::vector<log_line> captured_log();
void clear_captured_log();
bool log_contains(const std::string& text);
int log_count(const std::string& text);

// How many times the layer slept (the test build returns at once).
int sleep_calls();

// Peers on the air.
wlp2p_sim_peer make_peer(uint8_t last_byte, const std::string& name);
android::String8 mac_text(const wlp2p_mac& mac);

// Each test starts with a clean air and an open session; TearDown closes it.
class wp2p_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Delivers everything queued so far.
    void settle();
    // Scans until the air's peers are in the discovered-peer table.
    void discover();
    // Creates or removes the debug switch file (mapped to a scratch file by the device
    // simulator); TearDown removes it.
    void set_trace(bool on);
};

#endif
