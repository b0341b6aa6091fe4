// Links, groups, WPS and associated peers end to end against peers on the simulated air that
// answer, stay silent or vanish.
#include "wp2p_test_support.h"

#include <algorithm>
#include <cctype>

namespace {

class wp2p_link_test : public wp2p_fixture {
protected:
    void TearDown() override
    {
        // The tests that made no group have none to cancel.
        (void)wp2p_zrv_cancel_go_mode();
        wp2p_fixture::TearDown();
    }

    bool air_has(const std::string& line)
    {
        auto air = wlp2p_sim_air_log();
        return std::find(air.begin(), air.end(), line) != air.end();
    }

    // A link with `peer` as the phone's own request, completed with push button.
    void link_with(const wlp2p_sim_peer& peer)
    {
        wlp2p_sim_add_peer(peer);
        discover();
        ASSERT_EQ(0, wp2p_zrv_set_wpsConfigMethods(0));
        ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(peer.device_mac)));
        ASSERT_EQ(0, wp2p_zrv_pushButton());
        ASSERT_TRUE(wait_for_code(0x300D));
        settle();
    }
};

} // namespace

TEST_F(wp2p_link_test, phone_started_link_becomes_group_owner_and_reports_the_departure)
{
    wlp2p_sim_peer peer = make_peer(1, "Client");
    peer.intent = 2; // the phone's default intent is 0; raise it to win
    ASSERT_EQ(0, wp2p_zrv_set_grpOwnerIntent(9));
    link_with(peer);

    auto codes = received_codes();
    std::vector<uint32_t> link_codes;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(link_codes),
        [](uint32_t c) { return c >= 0x2000 && c < 0x9000; });
    EXPECT_EQ((std::vector<uint32_t>{0x2201, 0x2202, 0x2204, 0x3008, 0x300D}), link_codes);
    EXPECT_EQ(WP2P_MODE_GO, wp2p_zrv_get_mode());
    EXPECT_EQ(1, wp2p_zrv_get_connection_type());
    EXPECT_EQ("02:00:00:00:00:01", std::string(wp2p_zrv_get_GO_dev_address().c_str()));
    EXPECT_TRUE(wlp2p_sim_discovering()) << "a group owner discovers again";
    EXPECT_EQ(0, wp2p_get_state().caller.load()) << "WPS is cancelled once linked";

    ASSERT_EQ(1, wp2p_zrv_get_assoc_count());
    EXPECT_EQ("02:aa:bb:cc:dd:01", std::string(wp2p_zrv_get_assoc_addr(0).c_str()));
    EXPECT_EQ("Client", std::string(wp2p_zrv_get_assoc_name(mac_text(peer.device_mac)).c_str()));

    clear_received_codes();
    wlp2p_sim_peer_leave(peer.device_mac);
    ASSERT_TRUE(wait_for_code(0x9001));
    ASSERT_TRUE(wait_for_code(0x300F));
    settle();
    EXPECT_EQ(0, wp2p_zrv_get_assoc_count());
}

TEST_F(wp2p_link_test, client_after_negotiation_stops_discovery)
{
    wlp2p_sim_peer owner = make_peer(2, "Owner");
    owner.intent = 15;
    link_with(owner);
    EXPECT_EQ(WP2P_MODE_CLIENT, wp2p_zrv_get_mode());
    EXPECT_EQ(2, wp2p_zrv_get_connection_type());
    EXPECT_FALSE(wlp2p_sim_discovering());
    EXPECT_EQ("02:aa:bb:cc:dd:02", std::string(wp2p_zrv_get_GO_dev_address().c_str()));
    EXPECT_TRUE(wait_for_code(0x3006));

    // While a client, invitations are refused by the layer itself.
    clear_received_codes();
    wlp2p_sim_clear_air_log();
    wlp2p_sim_peer_invite(owner.device_mac, "DIRECT-other");
    settle();
    EXPECT_TRUE(received_codes().empty());
    EXPECT_EQ(std::vector<std::string>{"invite-response 02:aa:bb:cc:dd:02 2"}, wlp2p_sim_air_log());

    ASSERT_EQ(0, wp2p_zrv_disconnect_link());
    ASSERT_TRUE(wait_for_code(0x9001));
}

TEST_F(wp2p_link_test, second_create_link_before_any_notification_is_blocked)
{
    wlp2p_sim_peer peer = make_peer(3, "Busy");
    wlp2p_sim_add_peer(peer);
    discover();
    wlp2p_sim_clear_air_log();
    set_trace(true);
    wlp2p_sim_hold_delivery(true);
    ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(peer.device_mac)));
    EXPECT_FALSE(log_contains("connect blocked"));
    EXPECT_EQ(0, wp2p_zrv_create_link(mac_text(peer.device_mac)));
    EXPECT_EQ(std::vector<std::string>{"create-link 02:aa:bb:cc:dd:03"}, wlp2p_sim_air_log());
    EXPECT_EQ(1, log_count("[wdbg] connect blocked\n"));
    set_trace(false);
    wlp2p_sim_hold_delivery(false);
    settle();
    EXPECT_EQ(0, wp2p_get_state().connecting.load()) << "cleared by the first notification";
    EXPECT_EQ(-1, wp2p_zrv_create_link(android::String8("02:aa:bb:cc:dd:33")));
    EXPECT_TRUE(log_contains("can't not find macaddr>>>>>\n"));
}

TEST_F(wp2p_link_test, joining_a_peer_that_is_a_group_sets_mode_three)
{
    wlp2p_sim_peer group = make_peer(4, "ExistingGroup");
    group.is_group = true;
    wlp2p_sim_add_peer(group);
    discover();
    ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(group.device_mac)));
    EXPECT_EQ(WP2P_MODE_JOIN, wp2p_zrv_get_mode());
    ASSERT_EQ(0, wp2p_zrv_pushButton());
    ASSERT_TRUE(wait_for_code(0x300D));
    settle();
    EXPECT_EQ(2, wp2p_zrv_get_connection_type());
}

TEST_F(wp2p_link_test, peer_vanishing_mid_negotiation_fails_the_link_and_a_new_one_works)
{
    wlp2p_sim_peer ghost = make_peer(5, "Ghost");
    ghost.behaviour = wlp2p_sim_behaviour::vanish_on_start;
    wlp2p_sim_add_peer(ghost);
    discover();
    ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(ghost.device_mac)));
    ASSERT_TRUE(wait_for_code(0x2201));
    settle();
    EXPECT_EQ(1, wp2p_zrv_is_connecting());

    wlp2p_sim_expire_timers();
    ASSERT_TRUE(wait_for_code(0x3003));
    settle();
    auto codes = received_codes();
    EXPECT_NE(codes.end(), std::find(codes.begin(), codes.end(), 0x2205u));
    EXPECT_EQ(0, wp2p_zrv_is_connecting());
    EXPECT_EQ(0, wp2p_get_state().caller.load());

    wlp2p_sim_peer other = make_peer(6, "Other");
    clear_received_codes();
    link_with(other);
}

TEST_F(wp2p_link_test, peer_started_negotiation_with_push_button_only_peer_presses_the_button)
{
    wlp2p_sim_peer pbc = make_peer(7, "PushOnly");
    pbc.wps_cfg_methods = WLP2P_WPS_PUSH_BUTTON;
    pbc.intent = 15;
    wlp2p_sim_add_peer(pbc);
    discover();
    wlp2p_sim_clear_air_log();
    wlp2p_sim_peer_start_negotiation(pbc.device_mac);
    ASSERT_TRUE(wait_for_code(0x300D));
    settle();
    EXPECT_TRUE(log_contains("Only PBC\n"));
    auto air = wlp2p_sim_air_log();
    ASSERT_GE(air.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"push-button", "accept 02:aa:bb:cc:dd:07"}),
        std::vector<std::string>(air.begin(), air.begin() + 2));
    EXPECT_EQ(WP2P_MODE_CLIENT, wp2p_zrv_get_mode());
}

TEST_F(wp2p_link_test, wrong_pin_as_client_tears_the_link_down)
{
    wlp2p_sim_peer keypad = make_peer(8, "Keypad");
    keypad.intent = 15;
    keypad.pin = "12345670";
    wlp2p_sim_add_peer(keypad);
    discover();
    ASSERT_EQ(0, wp2p_zrv_set_wpsConfigMethods(1));
    ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(keypad.device_mac)));
    ASSERT_TRUE(wait_for_code(0x2203));
    wlp2p_sim_clear_air_log();
    ASSERT_EQ(0, wp2p_zrv_set_wpsPin(android::String8("11111111")));
    ASSERT_TRUE(wait_for_code(0x400A));
    ASSERT_TRUE(wait_for_code(0x3004));
    settle();
    EXPECT_TRUE(log_contains("KSTP2P_NOTIF_WPS_WRONG_PIN\n"));
    EXPECT_TRUE(log_contains("KSTP2PCancelCreateLink completed!!\n"))
        << "client mode drops the link";
    EXPECT_EQ("11111111", std::string(wp2p_zrv_get_wpsPin().c_str()));
    for (const auto& line : captured_log()) {
        EXPECT_EQ(std::string::npos, line.text.find("11111111")) << line.text;
    }

    // With the right PIN the next attempt links.
    clear_received_codes();
    ASSERT_EQ(0, wp2p_zrv_set_wpsPin(android::String8("12345670")));
    ASSERT_EQ(0, wp2p_zrv_create_link(mac_text(keypad.device_mac)));
    ASSERT_TRUE(wait_for_code(0x300D));
}

TEST_F(wp2p_link_test, wps_timeout_as_owner_with_an_associated_peer_keeps_the_link)
{
    wlp2p_sim_peer peer = make_peer(9, "Member");
    peer.intent = 0;
    ASSERT_EQ(0, wp2p_zrv_set_grpOwnerIntent(9));
    link_with(peer);
    ASSERT_EQ(1, wp2p_zrv_get_assoc_count());
    clear_captured_log();
    clear_received_codes();
    wlp2p_sim_inject(0x400B, {});
    ASSERT_TRUE(wait_for_code(0x400B));
    settle();
    EXPECT_FALSE(log_contains("WPS FAIL AP\n"));
    EXPECT_FALSE(log_contains("KSTP2PCancelCreateLink completed!!\n"));
    EXPECT_EQ(1, wp2p_zrv_get_connection_type());

    // Alone, the same failure drops the link.
    wlp2p_sim_peer_leave(peer.device_mac);
    ASSERT_TRUE(wait_for_code(0x9001));
    settle();
    wp2p_zrv_get_assoc_count();
    wlp2p_sim_inject(0x4009, {});
    settle();
    EXPECT_TRUE(log_contains("WPS_FAIL AP\n"));
    EXPECT_TRUE(log_contains("KSTP2PCancelCreateLink completed!!\n"));
}

TEST_F(wp2p_link_test, autonomous_group_with_p2p_and_legacy_members)
{
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("MyPhone")));
    int sleeps = sleep_calls();
    ASSERT_EQ(0, wp2p_zrv_set_force_go_mode());
    EXPECT_EQ(sleeps + 1, sleep_calls());
    ASSERT_TRUE(wait_for_code(0x3008));
    EXPECT_EQ("MyPhone", std::string(wp2p_get_forcedGOName().c_str()));
    EXPECT_EQ(1, wp2p_get_state().forced_go.load());

    wlp2p_sim_peer named = make_peer(10, "Named");
    wlp2p_sim_peer legacy = make_peer(11, "");
    legacy.p2p = false;
    wlp2p_sim_add_peer(named);
    wlp2p_sim_add_peer(legacy);
    wlp2p_sim_peer_join(named.device_mac);
    wlp2p_sim_peer_join(legacy.device_mac);
    settle();
    ASSERT_EQ(2, wp2p_zrv_get_assoc_count());
    EXPECT_EQ("02:aa:bb:cc:dd:0a", std::string(wp2p_zrv_get_assoc_addr(0).c_str()));
    EXPECT_EQ("06:aa:bb:cc:dd:0b", std::string(wp2p_zrv_get_assoc_addr(1).c_str()))
        << "a legacy client is known by its interface address";
    EXPECT_EQ("06:aa:bb:cc:dd:0b",
        std::string(wp2p_zrv_get_assoc_name(android::String8("06:aa:bb:cc:dd:0b")).c_str()));
    EXPECT_EQ(0x25, wp2p_zrv_get_assoc_capability(mac_text(named.device_mac)));
    EXPECT_EQ(1, wp2p_zrv_getAssocListIndex(android::String8("06:AA:BB:CC:DD:0B")));
    EXPECT_EQ("00:00:00:00:00:00", std::string(wp2p_zrv_get_assoc_addr(4).c_str()));
    EXPECT_EQ("", std::string(wp2p_zrv_get_assoc_addr(5).c_str()));
    EXPECT_TRUE(log_contains("iIndex is larger than MAX_PEER_NUM. MAX_PEER_NUM=> 8\n"));

    // The name is remembered: a later report without it takes the backup.
    EXPECT_EQ("Named", wp2p_get_state().backup[0].name);

    // Removing the legacy client de-authenticates its interface address.
    wlp2p_sim_clear_air_log();
    ASSERT_EQ(0, wp2p_zrv_deauth(android::String8("06:aa:bb:cc:dd:0b")));
    EXPECT_TRUE(air_has("deauth 06:aa:bb:cc:dd:0b"));
    EXPECT_EQ(-1, wp2p_zrv_deauth(android::String8("02:aa:bb:cc:dd:77")));
    ASSERT_TRUE(wait_for_code(0x300F));
    settle();
    EXPECT_EQ(1, wp2p_zrv_get_assoc_count());

    // The named peer leaves: its backup slot is freed on disassociation.
    wlp2p_sim_peer_leave(named.device_mac);
    settle();
    EXPECT_EQ("", wp2p_get_state().backup[0].name);

    // Close cancels the forced group.
    clear_captured_log();
    ASSERT_EQ(0, wp2p_zrv_close());
    EXPECT_TRUE(log_contains(" Forced GO Mode!! MUST BE cancel \n"));
    EXPECT_EQ(0, wp2p_get_state().forced_go.load());
    ASSERT_EQ(0, wp2p_zrv_open());
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("")));
}

TEST_F(wp2p_link_test, backup_list_check_skips_free_slots_and_frees_the_first_stale_one)
{
    wp2p_state& s = wp2p_get_state();
    s.backup[1] = {{0x02, 0, 0, 0, 0, 0x21}, "Stale1"};
    s.backup[3] = {{0x02, 0, 0, 0, 0, 0x23}, "Stale3"};
    wp2p_zrv_checkBackupList();
    EXPECT_EQ("", s.backup[1].name);
    EXPECT_EQ("Stale3", s.backup[3].name) << "one slot per check";
    wp2p_zrv_checkBackupList();
    EXPECT_EQ("", s.backup[3].name);
}

TEST_F(wp2p_link_test, invitation_request_and_group_creation_failure)
{
    wlp2p_sim_peer refuses = make_peer(12, "Refuser");
    refuses.invitation_status = 1;
    wlp2p_sim_add_peer(refuses);
    ASSERT_EQ(0, wp2p_zrv_send_inviteRequest(mac_text(refuses.device_mac)));
    ASSERT_TRUE(wait_for_code(0x9003));
    EXPECT_TRUE(air_has("invite-request 02:aa:bb:cc:dd:0c"));

    wlp2p_sim_fail_next("KSTP2PCreateGroup", -1);
    EXPECT_EQ(-1, wp2p_create_group(nullptr));
    EXPECT_TRUE(log_contains("Group Create failed"));
    EXPECT_EQ(0, wp2p_get_state().forced_go.load());
    ASSERT_EQ(0, wp2p_create_group(nullptr));
    EXPECT_EQ("KstDevice00", std::string(wp2p_get_forcedGOName().c_str()));
    ASSERT_EQ(0, wp2p_zrv_cancel_go_mode());
    ASSERT_TRUE(wait_for_code(0x3009));
}

TEST(wp2p_pin, generated_pins_have_eight_digits_and_a_valid_checksum)
{
    EXPECT_EQ(0u, wp2p_wps_checksum(1234567));
    EXPECT_EQ(2u, wp2p_wps_checksum(4806257));
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string pin = wp2p_zrv_generatePinCode().c_str();
        ASSERT_EQ(8u, pin.size()) << pin;
        ASSERT_TRUE(std::all_of(pin.begin(), pin.end(),
            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
        unsigned seven = static_cast<unsigned>(std::stoul(pin.substr(0, 7)));
        ASSERT_EQ(static_cast<unsigned>(pin[7] - '0'), wp2p_wps_checksum(seven)) << pin;
        seen.push_back(pin);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 150);
}
