// Demo of the Wi-Fi Direct layer against the simulated radio: this phone ("PhoneA", through
// libp2plinksvc) and a second simulated device ("PhoneB", answering on the air) discover each
// other, negotiate a group with push-button WPS, and part again. Prints every notification.
#include "wlp2p_sim.h"
#include "wp2p_zrv.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex seen_lock;
std::condition_variable seen_changed;
std::vector<uint32_t> seen;
std::atomic<bool> printing{true};

const char* code_name(uint32_t code)
{
    switch (code) {
    case 0x1001:
        return "DISCOVER_START_80211_SCAN";
    case 0x1004:
        return "DISCOVER_FOUND_P2P_GROUPS";
    case 0x1005:
        return "DISCOVER_FOUND_PEERS";
    case 0x2201:
        return "GROUP_OWNER_NEGOTIATION_START";
    case 0x2202:
        return "GROUP_OWNER_NEGOTIATION_AP_ACK";
    case 0x2203:
        return "GROUP_OWNER_NEGOTIATION_STA_ACK";
    case 0x2204:
        return "GROUP_OWNER_NEGOTIATION_COMPLETE";
    case 0x3006:
        return "CREATE_LINK_IP_CONFIG";
    case 0x3008:
        return "SOFTAP_READY";
    case 0x3009:
        return "SOFTAP_STOP";
    case 0x300D:
        return "CREATE_LINK_COMPLETE";
    case 0x300F:
        return "SOFTAP_STA_DISASSOC";
    case 0x9001:
        return "peer disconnected";
    default:
        return "other";
    }
}

void print_notification(uint32_t code)
{
    printf("  PhoneA <- 0x%04x %s\n", code, code_name(code));
    fflush(stdout);
}

// Library events are printed as they come, in the radio's order; the departure comes from the
// layer's watcher thread and is printed by main once the radio is idle, so the output is stable.
void on_notification(uint32_t code)
{
    if (code != 0x9001 && printing) {
        print_notification(code);
    }
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.push_back(code);
    seen_changed.notify_all();
}

bool wait_for(uint32_t code)
{
    std::unique_lock<std::mutex> hold(seen_lock);
    bool ok = seen_changed.wait_for(hold, std::chrono::seconds(5), [&] {
        for (uint32_t c : seen) {
            if (c == code) {
                return true;
            }
        }
        return false;
    });
    hold.unlock();
    if (!ok) {
        fprintf(stderr, "no notification 0x%04x within 5 s\n", code);
    }
    return ok && wlp2p_sim_wait_idle(5000);
}

// What PhoneB heard from PhoneA on the air since the last call.
void print_air()
{
    static size_t printed = 0;
    std::vector<std::string> frames = wlp2p_sim_air_log();
    for (; printed < frames.size(); ++printed) {
        printf("  PhoneB <- %s\n", frames[printed].c_str());
    }
    fflush(stdout);
}

int fail(const char* what)
{
    fprintf(stderr, "demo failed: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    const wlp2p_mac phone_a{0x02, 0x11, 0x22, 0x33, 0x44, 0x0a};
    wlp2p_sim_peer phone_b;
    phone_b.device_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x0b};
    phone_b.interface_mac = {0x06, 0x11, 0x22, 0x33, 0x44, 0x0b};
    phone_b.name = "PhoneB";
    phone_b.intent = 3;
    wlp2p_sim_set_own_mac(phone_a);
    wlp2p_sim_add_peer(phone_b);

    wp2p_set_callback(on_notification);
    // The demo reports what the peers see; a refused setting shows there.
    (void)wp2p_zrv_set_ssid(android::String8("PhoneA"));
    (void)wp2p_zrv_set_default_config();
    if (wp2p_zrv_open() != 0) {
        return fail("open");
    }
    printf("PhoneA %s: session open on wlan0\n", wp2p_zrv_getDevAddr().c_str());
    printf("PhoneA: scanning\n");
    if (wp2p_zrv_start_scan() != 0 || !wait_for(0x1005)) {
        return fail("discovery");
    }
    print_air();
    int count = wp2p_zrv_get_peer_count();
    for (int i = 0; i < count; ++i) {
        android::String8 mac = wp2p_zrv_get_peer_dev_addr(i);
        printf("PhoneA: found %s \"%s\" (channel %d)\n", mac.c_str(),
            wp2p_zrv_get_peer_name(mac).c_str(), wp2p_zrv_get_peer_channel(mac));
    }
    if (count != 1) {
        return fail("PhoneB not discovered");
    }
    android::String8 peer = wp2p_zrv_get_peer_dev_addr(0);
    printf("PhoneA: connecting to PhoneB with push button (intent 8 against 3)\n");
    // The demo reports what the peers see; a refused setting shows there.
    (void)wp2p_zrv_set_grpOwnerIntent(8);
    (void)wp2p_zrv_set_wpsConfigMethods(0);
    if (wp2p_zrv_create_link(peer) != 0 || wp2p_zrv_pushButton() != 0 || !wait_for(0x300D)) {
        return fail("link");
    }
    print_air();
    int type = wp2p_zrv_get_connection_type();
    printf("PhoneA: group formed, PhoneA is %s, group \"%s\", owner %s\n",
        type == 1       ? "group owner"
            : type == 2 ? "client"
                        : "neither",
        wp2p_get_forcedGOName().c_str(), wp2p_zrv_get_GO_dev_address().c_str());
    int members = wp2p_zrv_get_assoc_count();
    for (int i = 0; i < members; ++i) {
        android::String8 mac = wp2p_zrv_get_assoc_addr(i);
        printf("PhoneA: member %s \"%s\"\n", mac.c_str(), wp2p_zrv_get_assoc_name(mac).c_str());
    }
    if (type != 1 || members != 1) {
        return fail("group state");
    }
    printf("PhoneB: leaves the group\n");
    wlp2p_sim_peer_leave(phone_b.device_mac);
    if (!wait_for(0x9001)) {
        return fail("departure");
    }
    print_notification(0x9001);
    printing = false; // what the tear-down reports is not part of the story
    // The demo reports what the peers see; a refused setting shows there.
    (void)wp2p_zrv_close();
    wlp2p_sim_wait_idle(2000);
    printf("PhoneA: session closed\n");
    return 0;
}
