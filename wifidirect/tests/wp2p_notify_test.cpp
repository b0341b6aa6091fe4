// Notification dispatch: which library events reach the service, which the layer answers
// itself, and what bad input (unknown codes, short payloads, no callback) does.
#include "wp2p_test_support.h"
#include "zjx/testing/wait.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

class wp2p_notify_test : public wp2p_fixture {
protected:
    // Delivers one notification and returns what reached the service.
    std::vector<uint32_t> deliver(uint32_t code, std::vector<uint8_t> payload = {})
    {
        clear_received_codes();
        wlp2p_sim_inject(code, payload);
        settle();
        return received_codes();
    }
};

std::vector<uint8_t> peer_payload(const wlp2p_sim_peer& peer, uint32_t methods)
{
    wlp2p_peer_entry entry;
    entry.length = WLP2P_PEER_ENTRY_SIZE;
    entry.name = peer.name;
    entry.name_length = static_cast<uint32_t>(peer.name.size());
    entry.device_mac = peer.device_mac;
    entry.interface_mac = peer.interface_mac;
    entry.wps_cfg_methods = methods;
    std::vector<uint8_t> bytes(WLP2P_PEER_ENTRY_SIZE);
    wlp2p_write_peer_entry(entry, bytes.data());
    return bytes;
}

std::vector<uint8_t> invitation_payload(uint8_t status)
{
    wlp2p_invitation record;
    record.peer_mac = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x07};
    record.channel = 1;
    record.group_name = "DIRECT-xy";
    record.status = status;
    std::vector<uint8_t> bytes(WLP2P_INVITATION_SIZE);
    wlp2p_write_invitation(record, bytes.data());
    return bytes;
}

} // namespace

TEST_F(wp2p_notify_test, events_pass_to_the_service_or_stop_at_the_trace)
{
    struct row {
        uint32_t code;
        bool forwarded;
    };
    const row rows[] = {
        {0x1001, true},
        {0x1002, false},
        {0x1006, false},
        {0x1008, false},
        {0x100B, false},
        {0x2103, false},
        {0x2201, true},
        {0x2207, false},
        {0x2208, false},
        {0x220A, false},
        {0x220B, true},
        {0x2401, false},
        {0x2503, false},
        {0x3001, false},
        {0x3002, false},
        {0x3003, true},
        {0x3004, true},
        {0x3005, true},
        {0x3006, true},
        {0x3007, false},
        {0x3008, true},
        {0x3009, true},
        {0x300A, false},
        {0x300B, false},
        {0x300C, false},
        {0x300E, false},
        {0x4001, false},
        {0x4007, false},
        {0x4008, false},
        {0x400C, false},
        {0x5001, false},
        {0x5005, false},
        {0x6001, false},
    };
    for (const auto& r : rows) {
        auto codes = deliver(r.code);
        EXPECT_EQ(r.forwarded ? std::vector<uint32_t>{r.code} : std::vector<uint32_t>{}, codes)
            << std::hex << r.code;
    }
    EXPECT_TRUE(log_contains("Response Code : 3005\n"));
}

TEST_F(wp2p_notify_test, unknown_and_silent_codes)
{
    EXPECT_TRUE(deliver(0x2206).empty());
    EXPECT_TRUE(log_contains("Default callbacks - unknown code 8710\n"));
    EXPECT_TRUE(deliver(0x2999).empty());
    EXPECT_TRUE(log_contains("Default callbacks - unknown code 10649\n"));

    clear_captured_log();
    EXPECT_TRUE(deliver(0x1003).empty());
    EXPECT_TRUE(captured_log().empty()) << "0x1003 is not even noted";

    // Every notification clears the connecting flag.
    setConnectingFlag(1);
    deliver(0x1002);
    EXPECT_EQ(0, wp2p_get_state().connecting.load());
}

// The layer registers for the notification groups 0x1xxx to 0x9xxx. Each of them reaches the
// dispatch (the connecting flag is cleared and the code noted) and goes on as its code says;
// the library's codes in 0x7xxx to 0x9xxx are unknown to the dispatch, and a 0x9001 from the
// library is not the layer's own disconnect report. The groups beyond are never delivered.
TEST_F(wp2p_notify_test, every_registered_notification_group_reaches_the_dispatch)
{
    struct row {
        uint32_t code;
        std::vector<uint32_t> forwarded;
        const char* unknown; // the unknown-code line, or nullptr
    };
    const row rows[] = {
        {0x1001, {0x1001}, nullptr},
        {0x2201, {0x2201}, nullptr},
        {0x3006, {0x3006}, nullptr},
        {0x400B, {0x400B}, nullptr},
        {0x5001, {}, nullptr},
        {0x6001, {}, nullptr},
        {0x7001, {}, "Default callbacks - unknown code 28673\n"},
        {0x8FFF, {}, "Default callbacks - unknown code 36863\n"},
        {0x9001, {}, "Default callbacks - unknown code 36865\n"},
    };
    char noted[32];
    for (const auto& r : rows) {
        clear_captured_log();
        setConnectingFlag(1);
        EXPECT_EQ(r.forwarded, deliver(r.code)) << std::hex << r.code;
        EXPECT_EQ(0, wp2p_get_state().connecting.load()) << std::hex << r.code;
        snprintf(noted, sizeof(noted), "Response Code : %x\n", r.code);
        EXPECT_TRUE(log_contains(noted)) << noted;
        if (r.unknown != nullptr) {
            EXPECT_TRUE(log_contains(r.unknown)) << r.unknown;
        } else {
            EXPECT_FALSE(log_contains("Default callbacks - unknown code")) << std::hex << r.code;
        }
    }

    const uint32_t outside[] = {0x0001, 0xA001, 0xAFFF, 0xB001, 0xF001};
    for (uint32_t code : outside) {
        clear_captured_log();
        setConnectingFlag(1);
        EXPECT_TRUE(deliver(code).empty()) << std::hex << code;
        EXPECT_EQ(1, wp2p_get_state().connecting.load()) << std::hex << code << " was delivered";
        EXPECT_TRUE(captured_log().empty()) << std::hex << code << " was delivered";
    }
    setConnectingFlag(0);
}

TEST_F(wp2p_notify_test, without_callback_or_session_nothing_is_dispatched)
{
    wp2p_set_callback(nullptr);
    EXPECT_TRUE(log_contains("pfnCB : null\n"));
    wlp2p_sim_add_peer(make_peer(1, "Ignored"));
    wlp2p_sim_inject(0x1005, {});
    settle();
    EXPECT_TRUE(log_contains("g_CBNotification is NULL & not call the callback function\n"));
    EXPECT_EQ(0, wp2p_zrv_get_peer_count()) << "not even the results are fetched";
    wp2p_set_callback(record_code);

    // Straight into the dispatch with no session.
    ASSERT_EQ(0, wp2p_zrv_close());
    settle();
    clear_received_codes();
    wp2p_notif_cb(nullptr, 0x1001, nullptr, 0);
    EXPECT_TRUE(received_codes().empty());
    EXPECT_TRUE(log_contains(": P2P Handle is NULL\n"));
    ASSERT_EQ(0, wp2p_zrv_open());
}

TEST_F(wp2p_notify_test, short_or_missing_payloads_read_as_empty_records)
{
    EXPECT_EQ((std::vector<uint32_t>{0x9002}), deliver(0x2102, {1, 2, 3}));
    EXPECT_EQ((std::vector<uint32_t>{0x2302}), deliver(0x2302, {}));
    EXPECT_EQ((std::vector<uint32_t>{0x2101}), deliver(0x2101, std::vector<uint8_t>(100, 0xff)));
    EXPECT_EQ("00:00:00:00:00:00", std::string(wp2p_zrv_get_connecting_wps_macaddress().c_str()));
    EXPECT_EQ((std::vector<uint32_t>{0x2202}), deliver(0x2202, {}));
    EXPECT_EQ((std::vector<uint32_t>{0x3008}), deliver(0x3008, {'n', 'o', 'z', 'e', 'r', 'o'}));
    setProcessingFlag(0);
}

TEST_F(wp2p_notify_test, provision_responses_and_invitation_answers)
{
    wlp2p_sim_peer peer = make_peer(5, "Responder");
    EXPECT_EQ((std::vector<uint32_t>{0x2102}), deliver(0x2102, peer_payload(peer, 0x100)));
    EXPECT_TRUE(log_contains("KSTP2P_NOTIF_PROVISION_DISCOVERY_RESPONSE method: 256\n"));
    EXPECT_EQ((std::vector<uint32_t>{0x9002}), deliver(0x2102, peer_payload(peer, 0)));

    EXPECT_EQ((std::vector<uint32_t>{0x2302}), deliver(0x2302, invitation_payload(0)));
    EXPECT_EQ((std::vector<uint32_t>{0x9003}), deliver(0x2302, invitation_payload(1)));

    // An invitation while not a client reaches the service, which answers it.
    EXPECT_EQ((std::vector<uint32_t>{0x2301}), deliver(0x2301, invitation_payload(0)));
    EXPECT_EQ(
        "02:aa:bb:cc:dd:07", std::string(wp2p_zrv_get_invitingRequester_macaddress().c_str()));
    const std::pair<int, const char*> answers[]
        = {{0, "0"}, {1, "1"}, {2, "2"}, {7, "4"}, {-1, "4"}};
    for (const auto& [status, sent] : answers) {
        wlp2p_sim_clear_air_log();
        ASSERT_EQ(0, wp2p_zrv_send_inviteResponse(status));
        EXPECT_EQ(
            std::vector<std::string>{std::string("invite-response 02:aa:bb:cc:dd:07 ") + sent},
            wlp2p_sim_air_log());
    }

    // The requesting device of a negotiation without provisioning.
    EXPECT_EQ((std::vector<uint32_t>{0x2209}), deliver(0x2209, peer_payload(peer, 0x80)));
    EXPECT_EQ("02:aa:bb:cc:dd:05", std::string(wp2p_zrv_get_anotherDevice_macaddress().c_str()));
}

TEST_F(wp2p_notify_test, a_second_provision_request_is_refused_until_the_first_is_answered)
{
    wlp2p_sim_peer first = make_peer(1, "First");
    wlp2p_sim_peer second = make_peer(2, "Second");
    wlp2p_sim_add_peer(first);
    wlp2p_sim_add_peer(second);

    wlp2p_sim_peer_provision_request(first.device_mac, WLP2P_WPS_DISPLAY);
    ASSERT_TRUE(wait_for_code(0x2101));
    settle();
    EXPECT_EQ("First", std::string(wp2p_zrv_get_connecting_wps_ssid().c_str()));
    EXPECT_EQ("02:aa:bb:cc:dd:01", std::string(wp2p_zrv_get_connecting_wps_macaddress().c_str()));
    EXPECT_EQ(2, wp2p_zrv_get_connecting_wps_cfg_methods());

    clear_received_codes();
    wlp2p_sim_peer_provision_request(second.device_mac, WLP2P_WPS_PUSH_BUTTON);
    settle();
    EXPECT_TRUE(received_codes().empty());
    EXPECT_TRUE(log_contains("during connecting, another request\n"));
    EXPECT_EQ(std::vector<std::string>{"pd-response 0x0"}, wlp2p_sim_air_log());
    EXPECT_EQ("First", std::string(wp2p_zrv_get_connecting_wps_ssid().c_str())) << "kept";

    // Refusing the first (code 4) frees the layer for the next request.
    wlp2p_sim_clear_air_log();
    ASSERT_EQ(0, wp2p_zrv_provision_response(4));
    EXPECT_EQ(std::vector<std::string>{"pd-response 0x0"}, wlp2p_sim_air_log());
    wlp2p_sim_peer_provision_request(second.device_mac, WLP2P_WPS_PUSH_BUTTON);
    ASSERT_TRUE(wait_for_code(0x2101));
    settle();
    EXPECT_EQ("Second", std::string(wp2p_zrv_get_connecting_wps_ssid().c_str()));
    EXPECT_EQ(0, wp2p_zrv_get_connecting_wps_cfg_methods());

    // Accepting keeps the request being processed.
    wlp2p_sim_clear_air_log();
    ASSERT_EQ(0, wp2p_zrv_provision_response(1));
    EXPECT_EQ(std::vector<std::string>{"pd-response 0x100"}, wlp2p_sim_air_log());
    EXPECT_EQ(1, wp2p_get_state().processing.load());
}

TEST_F(wp2p_notify_test, provision_request_to_a_discovered_peer)
{
    wlp2p_sim_peer pbc_only = make_peer(3, "ButtonOnly");
    pbc_only.wps_cfg_methods = WLP2P_WPS_PUSH_BUTTON;
    pbc_only.channel = 1;
    wlp2p_sim_add_peer(pbc_only);
    discover();
    wlp2p_sim_clear_air_log();

    clear_received_codes();
    ASSERT_EQ(0, wp2p_zrv_provision_request(mac_text(pbc_only.device_mac), 0));
    ASSERT_TRUE(wait_for_code(0x2102));
    // A keypad request the peer cannot do comes back without a method.
    ASSERT_EQ(0, wp2p_zrv_provision_request(mac_text(pbc_only.device_mac), 1));
    ASSERT_TRUE(wait_for_code(0x9002));
    EXPECT_EQ((std::vector<std::string>{
                  "pd-request 02:aa:bb:cc:dd:03 0x80", "pd-request 02:aa:bb:cc:dd:03 0x100"}),
        wlp2p_sim_air_log());
    EXPECT_EQ(-1, wp2p_zrv_provision_request(android::String8("02:aa:bb:cc:dd:44"), 0));
}

TEST_F(wp2p_notify_test, client_keepalive_thread_runs_ten_seconds_and_ends)
{
    int sleeps = sleep_calls();
    wp2p_start_conn_thread(0);
    wp2p_start_conn_thread(1);
    // The test build's sleep returns at once; wait (bounded) for the thread's last line.
    EXPECT_TRUE(
        zjx::testing::wait_until([] { return log_contains("Close wp2p_conn_thread_sta\n"); }));
    EXPECT_EQ(sleeps + 10, sleep_calls()) << "only the kind-1 thread runs";
}
