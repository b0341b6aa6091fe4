// Session life, the debug switch, MAC texts and discovery against the simulated air.
#include "wp2p_test_support.h"

#include "wp2p_mac.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class wp2p_session_test : public wp2p_fixture { };

// Tests that run without an open session close the fixture's first.
class wp2p_closed_test : public wp2p_fixture {
protected:
    void SetUp() override
    {
        wp2p_fixture::SetUp();
        ASSERT_EQ(0, wp2p_zrv_close());
        settle();
        clear_captured_log();
    }
};

} // namespace

TEST_F(wp2p_session_test, open_registers_the_service_records_and_switches)
{
    std::vector<std::string> expected{
        "1:17:27", "1:10:22", "1:20:57", "2:51:94", "2:16:118", "2:42:42", "2:47:180"};
    EXPECT_EQ(expected, wlp2p_sim_services());
    EXPECT_EQ(11, wp2p_zrv_get_operatingChanel());
    EXPECT_EQ(0, wp2p_zrv_get_grpOwnerIntent());
    EXPECT_EQ("02:00:00:00:00:01", std::string(wp2p_zrv_getDevAddr().c_str()));
    EXPECT_EQ(0, wp2p_zrv_get_connection_type());

    // A second open keeps the handle and says so.
    int sleeps_before = sleep_calls();
    EXPECT_EQ(0, wp2p_zrv_open());
    EXPECT_TRUE(log_contains("Already opened\n"));
    EXPECT_EQ(sleeps_before + 1, sleep_calls()) << "open waits once for the library";
}

TEST_F(wp2p_closed_test, without_a_session_operations_fail_and_name_themselves)
{
    EXPECT_EQ(-1, wp2p_zrv_close());
    EXPECT_EQ(-1, wp2p_zrv_scan(1));
    EXPECT_EQ(-1, wp2p_zrv_get_connection_type());
    EXPECT_EQ(-1, wp2p_zrv_create_link(android::String8("02:aa:bb:cc:dd:01")));
    EXPECT_EQ(-1, wp2p_zrv_disconnect_link());
    EXPECT_EQ(-1, wp2p_zrv_pushButton());
    EXPECT_EQ(-1, wp2p_zrv_get_assoc_count());
    EXPECT_EQ("", std::string(wp2p_zrv_getDevAddr().c_str()));
    EXPECT_TRUE(log_contains("int wp2p_zrv_scan(int): P2P Handle is NULL\n"));
    EXPECT_TRUE(log_contains("int wp2p_zrv_close(): P2P Handle is NULL\n"));

    EXPECT_EQ(-1, wp2p_zrv_set_ip_configured(1));
    EXPECT_TRUE(log_contains("int wp2p_zrv_set_ip_configured(int)=> p2p handle is not valid\n"));
    EXPECT_EQ(-1, wp2p_zrv_set_ifs_enabled(1));
    EXPECT_TRUE(log_contains("int wp2p_zrv_set_ifs_enabled(int)=> p2p handle is not valid\n"));

    EXPECT_EQ(0, wp2p_zrv_set_wpakey(android::String8("offline-key")));
    EXPECT_TRUE(log_contains("WIFI DIRECT OFF, not chnage real\n"));
    EXPECT_EQ("offline-key", std::string(wp2p_zrv_get_wpakey().c_str()));
    EXPECT_EQ(0, wp2p_zrv_set_wpakey(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_default_config());

    // A later open and scan work normally.
    wlp2p_sim_add_peer(make_peer(1, "Later"));
    ASSERT_EQ(0, wp2p_zrv_open());
    ASSERT_EQ(0, wp2p_zrv_start_scan());
    EXPECT_TRUE(wait_for_code(KSTP2P_NOTIF_DISCOVER_FOUND_PEERS));
    settle();
    EXPECT_EQ(1, wp2p_zrv_get_peer_count());
}

TEST_F(wp2p_closed_test, open_reports_each_library_failure)
{
    wlp2p_sim_fail_next("KSTP2PInitialize", -7);
    EXPECT_EQ(-7, wp2p_zrv_open());
    EXPECT_TRUE(log_contains("<wp2p_zrv_open> KSTP2PInitialize() failed with -7\n"));

    wlp2p_sim_fail_next("KSTP2PRegisterNotification", -3);
    EXPECT_EQ(-3, wp2p_zrv_open());
    EXPECT_TRUE(log_contains("<wp2p_zrv_open> KSTP2PRegisterNotification failed with -3\n"));

    wlp2p_sim_fail_next("KSTP2POpen", 0);
    EXPECT_EQ(-1, wp2p_zrv_open());
    EXPECT_TRUE(log_contains("<wp2p_zrv_open> KSTP2POpen() failed\n"));
    EXPECT_EQ(-1, wp2p_zrv_get_connection_type()) << "no session after a failed open";

    ASSERT_EQ(0, wp2p_zrv_open());
}

TEST_F(wp2p_session_test, close_reports_a_failed_unregistration_on_standard_output)
{
    wlp2p_sim_fail_next("KSTP2PUnRegisterNotification", -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, wp2p_zrv_close());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("p2papp_shutdown: KSTP2PUnregisterNotification failed!"));
    ASSERT_EQ(0, wp2p_zrv_open());
}

TEST_F(wp2p_session_test, trace_lines_follow_the_switch_file_which_is_never_read)
{
    const char* backing = getenv("WP2P_SWITCH_BACKING");
    ASSERT_NE(nullptr, backing) << "the test runs with the switch file mapped";
    ASSERT_NE(nullptr, getenv("ZJX_DEVSIM"));
    unlink(backing);
    print_config();
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("quiet")));
    EXPECT_FALSE(log_contains("[wdbg]"));

    // Any content will do: only the presence counts.
    FILE* file = fopen(backing, "w");
    ASSERT_NE(nullptr, file);
    fputs("garbage\n", file);
    fclose(file);
    EXPECT_EQ(0, wp2p_zrv_set_wpakey(android::String8("secret-key-123")));
    print_config();
    EXPECT_TRUE(log_contains("[wdbg] channel: 11\n"));
    EXPECT_TRUE(log_contains("[wdbg] wp2p_zrv_set_wpakey enter\n"));
    EXPECT_TRUE(log_contains("[wdbg] wp2p_zrv_set_wpakey exit\n"));
    EXPECT_TRUE(log_contains("[wdbg] keyWPA: **************\n"));
    EXPECT_TRUE(log_contains("[wdbg] WPSConfig.wpsPin: ********\n"));
    for (const auto& line : captured_log()) {
        EXPECT_EQ(std::string::npos, line.text.find("secret-key-123"));
        EXPECT_EQ(std::string::npos, line.text.find("48062572"));
        if (line.text.rfind("[wdbg]", 0) == 0) {
            EXPECT_EQ(ANDROID_LOG_ERROR, line.priority);
        }
    }
    unlink(backing);
    EXPECT_EQ(0, wp2p_zrv_set_wpakey(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_ssid(android::String8("")));
    EXPECT_EQ(0, wp2p_zrv_set_default_config());
}

TEST(wp2p_mac, texts_are_checked_for_form_and_read_as_hex)
{
    struct row {
        const char* text;
        wlp2p_mac expected;
        bool valid;
    };
    const row rows[] = {
        {"02:aa:bb:cc:dd:0f", {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x0f}, true},
        {"02:AA:BB:CC:DD:0F", {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x0f}, true},
        {"02:aa:bb:cc:dd:0", {}, false},   // 16 characters
        {"02:aa:bb:cc:dd:0ff", {}, false}, // 18 characters
        {"02-aa-bb-cc-dd-0f", {}, false},
        {"02:aa:bb:cc:dd:zz", {}, false},
        {"", {}, false},
    };
    for (const auto& r : rows) {
        clear_captured_log();
        EXPECT_EQ(r.expected, wp2p_mac_parse(r.text)) << r.text;
        EXPECT_EQ(!r.valid, log_contains("invalid mac address\n")) << r.text;
    }
    EXPECT_EQ((wlp2p_mac{}), wp2p_mac_parse(nullptr));
    EXPECT_EQ("0a:0b:0c:0d:0e:ff",
        std::string(wp2p_mac_text(wlp2p_mac{10, 11, 12, 13, 14, 255}).c_str()));
}

TEST_F(wp2p_session_test, discovery_fills_the_peer_table_and_answers_queries)
{
    wlp2p_sim_peer plain = make_peer(1, "Alpha");
    plain.channel = 6;
    plain.services = 3;
    plain.wps_cfg_methods = WLP2P_WPS_PUSH_BUTTON;
    wlp2p_sim_peer group = make_peer(2, "BetaGroup");
    group.is_group = true;
    group.persistent_go = true;
    group.wps_cfg_methods = WLP2P_WPS_KEYPAD;
    wlp2p_sim_add_peer(plain);
    wlp2p_sim_add_peer(group);

    discover();
    EXPECT_TRUE(log_contains("Start scan\n"));
    EXPECT_TRUE(log_contains("Scan Completed!!\n"));
    std::vector<std::string> air = wlp2p_sim_air_log();
    ASSERT_FALSE(air.empty());
    EXPECT_EQ("discover ", air[0]) << "the empty name setting is sent";
    auto codes = received_codes();
    EXPECT_EQ((std::vector<uint32_t>{0x1001, 0x1004, 0x1005}), codes);

    ASSERT_EQ(2, wp2p_zrv_get_peer_count());
    EXPECT_EQ("02:aa:bb:cc:dd:01", std::string(wp2p_zrv_get_peer_dev_addr(0).c_str()));
    EXPECT_EQ("06:aa:bb:cc:dd:02", std::string(wp2p_zrv_get_peer_ifs_addr(1).c_str()));
    EXPECT_EQ(0, wp2p_zrv_IsP2pGroup(0));
    EXPECT_EQ(1, wp2p_zrv_IsP2pGroup(1));

    android::String8 alpha = mac_text(plain.device_mac);
    android::String8 beta("02:AA:BB:CC:DD:02");
    EXPECT_EQ(0, wp2p_zrv_getDiscoveryListIndex(alpha));
    EXPECT_EQ(1, wp2p_zrv_getDiscoveryListIndex(beta));
    EXPECT_EQ("Alpha", std::string(wp2p_zrv_get_peer_name(alpha).c_str()));
    EXPECT_EQ(6, wp2p_zrv_get_peer_channel(alpha));
    EXPECT_EQ(3, wp2p_zrv_get_peer_services(alpha));
    EXPECT_EQ(1, wp2p_zrv_get_peer_is_persistent_go(beta));
    EXPECT_EQ(0, wp2p_zrv_get_peer_wps_cfg_methods(alpha));
    EXPECT_EQ(1, wp2p_zrv_get_peer_wps_cfg_methods(beta));

    clear_captured_log();
    EXPECT_EQ(-1, wp2p_zrv_getDiscoveryListIndex(android::String8("02:aa:bb:cc:dd:09")));
    EXPECT_EQ("", std::string(wp2p_zrv_get_peer_name(android::String8("02:aa:bb:cc:dd")).c_str()));
    EXPECT_EQ(2, log_count("can't not find macaddr>>>>>\n"));
    EXPECT_EQ("", std::string(wp2p_zrv_get_peer_dev_addr(2).c_str()));
    EXPECT_EQ(-1, wp2p_zrv_IsP2pGroup(-1));
    EXPECT_EQ(2, log_count("iIndex is larger than MAX_PEER_NUM. MAX_PEER_NUM=> 64\n"));

    // A peer appearing while discovery runs is reported at once.
    clear_received_codes();
    wlp2p_sim_add_peer(make_peer(3, "Gamma"));
    EXPECT_TRUE(wait_for_code(0x1005));
    settle();
    EXPECT_EQ(3, wp2p_zrv_get_peer_count());

    // Close forgets the table.
    ASSERT_EQ(0, wp2p_zrv_close());
    EXPECT_FALSE(wlp2p_sim_discovering());
    EXPECT_EQ(0, wp2p_zrv_get_peer_count());
    ASSERT_EQ(0, wp2p_zrv_open());
}

TEST(wp2p_methods, peer_method_bits_map_to_codes_and_back)
{
    const std::pair<uint32_t, int> to_code[] = {
        {0x80, 0},
        {0x180, 3},
        {0x88, 3},
        {0x188, 3},
        {0x100, 1},
        {0x108, 1},
        {0x08, 2},
        {0, 0},
    };
    for (const auto& [bits, code] : to_code) {
        EXPECT_EQ(code, wp2p_method_code(bits)) << std::hex << bits;
    }
    const std::pair<int, uint32_t> to_bits[]
        = {{0, 0x80}, {1, 0x100}, {2, 0x08}, {3, 0x80}, {4, 0}, {9, 0x80}};
    for (const auto& [code, bits] : to_bits) {
        EXPECT_EQ(bits, wp2p_method_bits(code)) << code;
    }
}

TEST_F(wp2p_session_test, scans_stop_cleanly_and_are_refused_while_closing)
{
    // No discovery running: stop returns 0 and starts nothing.
    EXPECT_EQ(0, wp2p_zrv_stop_scan());
    settle();
    EXPECT_TRUE(wlp2p_sim_air_log().empty());
    EXPECT_TRUE(received_codes().empty());

    discover();
    EXPECT_TRUE(wlp2p_sim_discovering());
    EXPECT_EQ(0, wp2p_zrv_stop_scan());
    EXPECT_FALSE(wlp2p_sim_discovering());

    wp2p_get_state().closing = 1;
    EXPECT_EQ(-42, wp2p_zrv_start_scan());
    wp2p_get_state().closing = 0;
    EXPECT_TRUE(log_contains("P2P device is closing now!!!!& cannot call the scan function\n"));
    EXPECT_TRUE(log_contains("[wp2p_scan] Scan Error\n"));
    EXPECT_FALSE(wlp2p_sim_discovering());
}
