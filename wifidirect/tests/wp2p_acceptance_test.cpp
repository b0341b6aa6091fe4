// The installed libp2plinksvc.so (out/lib) as the platform's Wi-Fi Direct service calls it:
// loaded with dlopen over the simulated P2P radio installed in out/sim (libwlp2p.so, loaded
// first by its path so the service library binds to it), its exported functions found by their
// mangled names. This phone finds a second device and forms a group with push-button WPS; the
// notifications and what the peer heard follow the Wi-Fi P2P order (device discovery, then group
// owner negotiation, then the group), the group owner is the side with the higher intent, and
// the group's SSID starts "DIRECT-".
#include "wlp2p_sim.h"
#include "wp2p_zrv.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kScanStart = 0x1001, kFoundPeers = 0x1005, kNegotiationStart = 0x2201,
                   kOwnerAck = 0x2202, kClientAck = 0x2203, kNegotiationDone = 0x2204,
                   kLinkComplete = 0x300D;

std::mutex s_mutex;
std::condition_variable s_changed;
std::vector<uint32_t> s_seen;

void onNotification(uint32_t code)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_seen.push_back(code);
    s_changed.notify_all();
}

bool waitFor(uint32_t code)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    return s_changed.wait_for(lock, std::chrono::seconds(5), [&] {
        for (uint32_t c : s_seen) {
            if (c == code) {
                return true;
            }
        }
        return false;
    });
}

std::vector<uint32_t> seen()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_seen;
}

// Position of the first notification of the code, or -1.
int indexOf(const std::vector<uint32_t>& codes, uint32_t code)
{
    for (size_t i = 0; i < codes.size(); i++) {
        if (codes[i] == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A function of the installed libraries by its mangled name, typed by its declaration.
#define BIND(library, function, mangled)                                                           \
    auto* function = (library).get<decltype(::function)>(mangled);                                 \
    ASSERT_NE(nullptr, function) << #function

struct IntentCase {
    const char* name;
    int ours;
    uint8_t peers;
    bool weOwn;
};

class Wp2pAcceptanceTest : public ::testing::TestWithParam<IntentCase> { };

TEST_P(Wp2pAcceptanceTest, DiscoveryThenNegotiationThenTheGroup)
{
    ZJX_REQUIRE_INSTALLED(service, "lib/libp2plinksvc.so");
    ZJX_REQUIRE_INSTALLED(radio, "sim/libwlp2p.so");
    // Both kept loaded: the session is one per process, as in the service.
    zjx::testing::InstalledLibrary air(radio, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_TRUE(air.loaded()) << air.error();
    air.keep();
    zjx::testing::InstalledLibrary lib(service);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    lib.keep();
    BIND(air, wlp2p_sim_reset, "_Z15wlp2p_sim_resetv");
    BIND(air, wlp2p_sim_set_own_mac, "_Z21wlp2p_sim_set_own_macRKSt5arrayIhLm6EE");
    BIND(air, wlp2p_sim_add_peer, "_Z18wlp2p_sim_add_peerRK14wlp2p_sim_peer");
    BIND(air, wlp2p_sim_air_log, "_Z17wlp2p_sim_air_logB5cxx11v");
    BIND(air, wlp2p_sim_wait_idle, "_Z19wlp2p_sim_wait_idlei");
    BIND(lib, wp2p_set_callback, "_Z17wp2p_set_callbackPFvjE");
    BIND(lib, wp2p_zrv_set_ssid, "_Z17wp2p_zrv_set_ssidRKN7android7String8E");
    BIND(lib, wp2p_zrv_set_default_config, "_Z27wp2p_zrv_set_default_configv");
    BIND(lib, wp2p_zrv_open, "_Z13wp2p_zrv_openv");
    BIND(lib, wp2p_zrv_close, "_Z14wp2p_zrv_closev");
    BIND(lib, wp2p_zrv_start_scan, "_Z19wp2p_zrv_start_scanv");
    BIND(lib, wp2p_zrv_get_peer_count, "_Z23wp2p_zrv_get_peer_countv");
    BIND(lib, wp2p_zrv_get_peer_dev_addr, "_Z26wp2p_zrv_get_peer_dev_addri");
    BIND(lib, wp2p_zrv_get_peer_name, "_Z22wp2p_zrv_get_peer_nameRKN7android7String8E");
    BIND(lib, wp2p_zrv_set_grpOwnerIntent, "_Z27wp2p_zrv_set_grpOwnerIntenti");
    BIND(lib, wp2p_zrv_set_wpsConfigMethods, "_Z29wp2p_zrv_set_wpsConfigMethodsi");
    BIND(lib, wp2p_zrv_create_link, "_Z20wp2p_zrv_create_linkRKN7android7String8E");
    BIND(lib, wp2p_zrv_pushButton, "_Z19wp2p_zrv_pushButtonv");
    BIND(lib, wp2p_zrv_get_connection_type, "_Z28wp2p_zrv_get_connection_typev");
    BIND(lib, wp2p_get_forcedGOName, "_Z21wp2p_get_forcedGONamev");
    BIND(lib, wp2p_zrv_get_GO_dev_address, "_Z27wp2p_zrv_get_GO_dev_addressv");

    const IntentCase& c = GetParam();
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_seen.clear();
    }
    wlp2p_sim_reset();
    const wlp2p_mac ours{0x02, 0x11, 0x22, 0x33, 0x44, 0x0a};
    wlp2p_sim_peer other;
    other.device_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0b};
    other.interface_mac = {0x06, 0x11, 0x22, 0x33, 0x44, 0x0b};
    other.name = "PhoneB";
    other.intent = c.peers;
    wlp2p_sim_set_own_mac(ours);
    wlp2p_sim_add_peer(other);

    wp2p_set_callback(onNotification);
    ASSERT_EQ(0, wp2p_zrv_set_ssid(android::String8("PhoneA")));
    ASSERT_EQ(0, wp2p_zrv_set_default_config());
    ASSERT_EQ(0, wp2p_zrv_open());

    // Device discovery: a scan, then the peer with its name.
    ASSERT_EQ(0, wp2p_zrv_start_scan());
    ASSERT_TRUE(waitFor(kFoundPeers));
    ASSERT_TRUE(wlp2p_sim_wait_idle(5000));
    ASSERT_EQ(1, wp2p_zrv_get_peer_count());
    const android::String8 peer = wp2p_zrv_get_peer_dev_addr(0);
    EXPECT_STREQ("02:11:22:33:44:0b", peer.c_str());
    EXPECT_STREQ("PhoneB", wp2p_zrv_get_peer_name(peer).c_str());

    // Group formation with push button.
    ASSERT_EQ(0, wp2p_zrv_set_grpOwnerIntent(c.ours));
    ASSERT_EQ(0, wp2p_zrv_set_wpsConfigMethods(0));
    ASSERT_EQ(0, wp2p_zrv_create_link(peer));
    ASSERT_EQ(0, wp2p_zrv_pushButton());
    ASSERT_TRUE(waitFor(kLinkComplete)) << ::testing::PrintToString(seen());
    ASSERT_TRUE(wlp2p_sim_wait_idle(5000));

    const std::vector<uint32_t> codes = seen();
    const int scan = indexOf(codes, kScanStart), found = indexOf(codes, kFoundPeers);
    const int start = indexOf(codes, kNegotiationStart), done = indexOf(codes, kNegotiationDone);
    const int ack = indexOf(codes, c.weOwn ? kOwnerAck : kClientAck);
    const int link = indexOf(codes, kLinkComplete);
    EXPECT_TRUE(
        scan >= 0 && scan < found && found < start && start < ack && ack < done && done < link)
        << ::testing::PrintToString(codes);
    EXPECT_EQ(-1, indexOf(codes, c.weOwn ? kClientAck : kOwnerAck));

    // What the peer heard: the discovery before the link request, then the button.
    const std::vector<std::string> heard = wlp2p_sim_air_log();
    auto heardAt = [&](const std::string& frame) {
        for (size_t i = 0; i < heard.size(); i++) {
            if (heard[i] == frame) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int discover = heardAt("discover PhoneA");
    const int request = heardAt("create-link 02:11:22:33:44:0b");
    const int button = heardAt("push-button");
    EXPECT_TRUE(discover >= 0 && discover < request && request < button)
        << ::testing::PrintToString(heard);

    // The group: owned by the side of the higher intent; a P2P group's SSID starts "DIRECT-".
    EXPECT_EQ(c.weOwn ? 1 : 2, wp2p_zrv_get_connection_type());
    EXPECT_STREQ(
        c.weOwn ? "02:11:22:33:44:0a" : "02:11:22:33:44:0b", wp2p_zrv_get_GO_dev_address().c_str());
    if (c.weOwn) {
        EXPECT_EQ(0, std::string(wp2p_get_forcedGOName().c_str()).rfind("DIRECT-", 0))
            << wp2p_get_forcedGOName().c_str();
    }
    EXPECT_EQ(0, wp2p_zrv_close());
    EXPECT_TRUE(wlp2p_sim_wait_idle(5000));
}

INSTANTIATE_TEST_SUITE_P(Intents, Wp2pAcceptanceTest,
    ::testing::Values(IntentCase{"HigherIntentOwnsTheGroup", 8, 3, true},
        IntentCase{"LowerIntentJoinsAsClient", 2, 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
