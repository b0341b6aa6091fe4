// Link and group requests of the service. Link creation and tear-down hold the link mutex
// against scans; everything else goes straight to the library.
#include "wp2p_link.h"

#include "wp2p_assoc.h"
#include "wp2p_discovery.h"
#include "wp2p_log.h"
#include "wp2p_mac.h"
#include "wp2p_state.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr uint32_t LINK_TIMEOUT_SECONDS = 60;

// The generator behind PIN digits, seeded once from the kernel so that PINs differ between
// runs of the process.
unsigned next_random()
{
    static const bool seeded = [] {
        unsigned seed = 0;
        if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
            seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
        }
        srandom(seed);
        return true;
    }();
    (void)seeded;
    return static_cast<unsigned>(random());
}

} // namespace

int wp2p_zrv_create_link(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_create_link(String8)");
    if (handle == nullptr) {
        return -1;
    }
    wlp2p_peer_entry peer;
    if (!wp2p_find_discovered_peer(wp2p_mac_parse(mac.c_str()), &peer)) {
        return -1;
    }
    s.caller = 1;
    if (peer.is_p2p_group == 1) {
        s.mode = WP2P_MODE_JOIN;
    }
    std::lock_guard<std::mutex> hold(s.link_mutex);
    // The flag is raised before the library is asked, so that a notification that comes back
    // before the call returns still clears it.
    if (s.connecting.exchange(1) != 0) {
        wp2p_trace("connect blocked\n");
        return 0;
    }
    uint8_t record[WLP2P_PEER_ENTRY_SIZE];
    wlp2p_write_peer_entry(peer, record);
    int result = KSTP2PCreateLink(handle, record, LINK_TIMEOUT_SECONDS);
    if (result == 0) {
        wp2p_log_note("wp2p_zrv_create_link completed!!\n");
    } else {
        s.connecting = 0;
        wp2p_log_error("KSTP2PCreateLink failed with %d\n", result);
    }
    return result;
}

int wp2p_zrv_disconnect_link()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_disconnect_link()");
    if (handle == nullptr) {
        return -1;
    }
    int result;
    {
        std::lock_guard<std::mutex> hold(s.link_mutex);
        result = KSTP2PCancelCreateLink(handle);
        if (result == 0) {
            wp2p_log_note("KSTP2PCancelCreateLink completed!!\n");
        }
    }
    wp2p_clear_backup_list();
    s.processing = 0;
    return result;
}

int wp2p_create_group(const char* name)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_create_group(char*)");
    if (handle == nullptr) {
        return -1;
    }
    const char* group = name != nullptr && name[0] != '\0' ? name : WP2P_FRIENDLY_NAME;
    int result = KSTP2PCreateGroup(handle, group, 1);
    if (result == 0) {
        wp2p_get_state().forced_go = 1;
        sleep(1); // the soft AP comes up before the service goes on
    } else {
        wp2p_log_error("Group Create failed");
    }
    return result;
}

int wp2p_zrv_set_force_go_mode()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    s.processing = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(s.data);
        name = s.device_name;
    }
    return wp2p_create_group(name.c_str());
}

int wp2p_zrv_cancel_go_mode()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    s.forced_go = 0;
    s.processing = 0;
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_cancel_go_mode()");
    return handle == nullptr ? -1 : KSTP2PCancelCreateGroup(handle);
}

android::String8 wp2p_get_forcedGOName()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("String8 wp2p_get_forcedGOName()");
    char name[WP2P_NAME_MAX + 1] = {};
    if (handle == nullptr || KSTP2PGetGOName(handle, name, sizeof name) != 0) {
        return android::String8();
    }
    return android::String8(name);
}

android::String8 wp2p_zrv_get_GO_dev_address()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("String8 wp2p_zrv_get_GO_dev_address()");
    if (handle == nullptr) {
        return android::String8();
    }
    uint8_t mac[6] = {};
    if (KSTP2PGetGODevAddr(handle, mac) != 0) {
        std::fill(mac, mac + 6, 0);
    }
    return wp2p_mac_text(mac);
}

int wp2p_zrv_set_wpsConfigMethods(int method_code)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_set_wpsConfigMethods(int)");
    if (handle == nullptr) {
        return -1;
    }
    uint32_t bits = method_code == 1 ? WLP2P_WPS_KEYPAD
        : method_code == 2           ? WLP2P_WPS_DISPLAY
                                     : WLP2P_WPS_PUSH_BUTTON;
    return KSTP2PSelectWpsConfigMethod(handle, bits);
}

int wp2p_zrv_set_wpsPinMode(int flag)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    s.config.wpsPinMode = flag != 0 ? 1 : 0;
    return 0;
}

int wp2p_zrv_set_wpsPin(const android::String8& pin)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_set_wpsPin(String8)");
    if (handle == nullptr) {
        return -1;
    }
    wp2p_trace("%s: ********\n", __func__);
    return KSTP2PSetWPSPin(handle, pin.c_str());
}

android::String8 wp2p_zrv_get_wpsPin()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("String8 wp2p_zrv_get_wpsPin()");
    char pin[16] = {};
    if (handle == nullptr || KSTP2PGetWPSPin(handle, pin, sizeof pin) != 0) {
        return android::String8();
    }
    return android::String8(pin);
}

unsigned wp2p_wps_checksum(unsigned seven_digits)
{
    unsigned accumulator = 0;
    unsigned pin = seven_digits;
    while (pin != 0) {
        accumulator += 3 * (pin % 10);
        pin /= 10;
        accumulator += pin % 10;
        pin /= 10;
    }
    return (10 - accumulator % 10) % 10;
}

android::String8 wp2p_zrv_generatePinCode()
{
    wp2p_trace_scope trace(__func__);
    unsigned number = 0;
    for (int i = 0; i < 7; ++i) {
        number = number * 10 + (next_random() & 0xFFFF) % 10;
    }
    return android::String8::format("%07u%u", number, wp2p_wps_checksum(number));
}

int wp2p_zrv_pushButton()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_pushButton()");
    return handle == nullptr ? -1 : KSTP2PPushButton(handle);
}

int wp2p_zrv_cancelWps()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_cancelWps()");
    if (handle == nullptr) {
        return -1;
    }
    int result = KSTP2PCancelWPSRegistrar(handle);
    {
        std::lock_guard<std::mutex> hold(s.data);
        s.invitation.fill(0);
        s.negotiating_peer = wlp2p_peer_entry();
        s.provision_responder = wlp2p_peer_entry();
    }
    s.connection_role = 0;
    s.caller = 0;
    s.processing = 0;
    return result;
}

int wp2p_zrv_provision_request(const android::String8& mac, int method_code)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_provision_request(String8, int)");
    if (handle == nullptr) {
        return -1;
    }
    uint32_t bits = wp2p_method_bits(method_code);
    wlp2p_peer_entry peer;
    if (!wp2p_find_discovered_peer(wp2p_mac_parse(mac.c_str()), &peer)) {
        return -1;
    }
    return KSTP2PSendProvisionDiscoveryRequest(
        handle, bits, static_cast<int>(peer.is_p2p_group), peer.channel, peer.device_mac.data());
}

int wp2p_zrv_provision_response(int method_code)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_provision_response(int)");
    if (handle == nullptr) {
        return -1;
    }
    uint32_t bits = wp2p_method_bits(method_code);
    if (bits == 0) {
        wp2p_get_state().processing = 0;
    }
    return KSTP2PSendProvisionDiscoveryResponse(handle, bits);
}

android::String8 wp2p_zrv_get_connecting_wps_ssid()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return wp2p_peer_name(s.provision_requester);
}

android::String8 wp2p_zrv_get_connecting_wps_macaddress()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return wp2p_mac_text(s.provision_requester.device_mac);
}

int wp2p_zrv_get_connecting_wps_cfg_methods()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return wp2p_method_code(s.provision_requester.wps_cfg_methods);
}

int wp2p_zrv_send_inviteRequest(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_send_inviteRequest(String8)");
    if (handle == nullptr) {
        return -1;
    }
    wlp2p_mac address = wp2p_mac_parse(mac.c_str());
    return KSTP2PConnect(handle, address.data(), 0);
}

int wp2p_zrv_send_inviteResponse(int status)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_send_inviteResponse(int)");
    if (handle == nullptr) {
        return -1;
    }
    uint8_t answer = status >= 0 && status <= 2 ? static_cast<uint8_t>(status) : 4;
    std::array<uint8_t, WLP2P_INVITATION_SIZE> invitation;
    {
        std::lock_guard<std::mutex> hold(s.data);
        invitation = s.invitation;
    }
    return KSTP2PSendInviteResponse(handle, invitation.data(), answer, 0);
}

android::String8 wp2p_zrv_get_invitingRequester_macaddress()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return wp2p_mac_text(s.invitation.data());
}

android::String8 wp2p_zrv_get_anotherDevice_macaddress()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return wp2p_mac_text(s.requester_identity);
}

void setProcessingFlag(int flag)
{
    wp2p_trace_scope trace(__func__);
    wp2p_get_state().processing = flag;
}

void setConnectingFlag(int flag)
{
    wp2p_trace_scope trace(__func__);
    wp2p_get_state().connecting = flag;
}
