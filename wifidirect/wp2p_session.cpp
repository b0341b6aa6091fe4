// Session, configuration and settings of the Wi-Fi Direct layer. The settings and the link
// configuration outlive a close; the session's peer tables and flags do not.
#include "wp2p_session.h"

#include "wp2p_assoc.h"
#include "wp2p_discovery.h"
#include "wp2p_link.h"
#include "wp2p_log.h"
#include "wp2p_mac.h"
#include "wp2p_notify.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t NOTIFICATION_MASK = 511;
void* const NOTIFICATION_CONTEXT = reinterpret_cast<void*>(0xABCD);
constexpr const char* DEFAULT_WPA_KEY = "7thAvHarbourX";
constexpr const char* DEFAULT_WPS_PIN = "48062572";

// Fields common to the default configuration and the security profiles.
wlp2p_link_config base_config()
{
    wlp2p_link_config c;
    c.channel = 11;
    c.encryption = 4;
    c.authentication = 0x80;
    c.keyWPA = DEFAULT_WPA_KEY;
    c.wepKeyIndex = 0;
    c.dhcpOption = 1;
    c.dhcpStartingIp = 171;
    c.dhcpEndingIp = 180;
    c.wpsEnable = 1;
    c.wpsConfigMethods = WLP2P_WPS_KEYPAD | WLP2P_WPS_PUSH_BUTTON;
    c.wpsPin = DEFAULT_WPS_PIN;
    c.wpsPinMode = 0;
    c.wpsIsButtonPushed = 0;
    c.ip_addr = 0xC0A81001;
    c.netmask = 0xFFFFFF00;
    c.maxClients = 5;
    return c;
}

// Service discovery records in the Wi-Fi P2P encoding. A Bonjour query is the DNS name
// (length-prefixed labels, "_tcp.local" by the pointer 0xC00C), the record type and version 1;
// its response repeats the query and adds the record data. UPnP texts follow version 0x10.
struct service_record {
    int protocol;
    std::vector<uint8_t> query;
    std::vector<uint8_t> response;
};

void append_label(std::vector<uint8_t>& out, const std::string& label)
{
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
}

std::vector<uint8_t> bonjour_query(const std::vector<std::string>& labels, uint16_t type)
{
    std::vector<uint8_t> query;
    for (const auto& label : labels) {
        append_label(query, label);
    }
    query.insert(query.end(),
        {0xC0, 0x0C, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0x01});
    return query;
}

std::vector<uint8_t> bonjour_response(
    std::vector<uint8_t> query, const std::vector<std::string>& data, bool pointer)
{
    for (const auto& text : data) {
        append_label(query, text);
    }
    if (pointer) {
        query.insert(query.end(), {0xC0, 0x27});
    }
    return query;
}

std::vector<uint8_t> upnp_text(const std::string& text)
{
    std::vector<uint8_t> out(text.size() + 1);
    out[0] = 0x10;
    std::memcpy(out.data() + 1, text.data(), text.size());
    return out;
}

std::vector<service_record> service_records()
{
    constexpr uint16_t PTR = 12;
    constexpr uint16_t TXT = 16;
    const std::string gateway = "urn:schemas-upnporg:device:InternetGatewayDevice:1";
    const std::string uuid1 = "uuid:6859dede-8574-59ab-9332-123456789012";
    const std::string uuid2 = "uuid:5566d33e-9774-09ab-4822-333456785632";
    const std::string uuid3 = "uuid:1122de4e-8574-59ab-9322-333456789044";
    const std::string content = "urn:schemas-upnporg:service:ContentDirectory:2";
    auto afp = bonjour_query({"_afpovertcp"}, PTR);
    auto ipp = bonjour_query({"_ipp"}, PTR);
    auto txt = bonjour_query({"myprinter", "_ipp"}, TXT);
    return {
        {KSTP2P_SVC_BONJOUR, afp, bonjour_response(afp, {"Example"}, true)},
        {KSTP2P_SVC_BONJOUR, ipp, bonjour_response(ipp, {"MyPrinter"}, true)},
        {KSTP2P_SVC_BONJOUR, txt,
            bonjour_response(txt, {"txtvers=1", "pdl=application/postscript"}, false)},
        {KSTP2P_SVC_UPNP, upnp_text(gateway), upnp_text(uuid1 + "::" + gateway)},
        {KSTP2P_SVC_UPNP, upnp_text("upnp:rootdevice"),
            upnp_text(uuid1 + "::upnp:rootdevice," + uuid2 + "::upnp:rootdevice")},
        {KSTP2P_SVC_UPNP, upnp_text(uuid1), upnp_text(uuid1)},
        {KSTP2P_SVC_UPNP, upnp_text(content),
            upnp_text(uuid3 + "::" + content + "," + uuid2 + "::" + content)},
    };
}

void register_services(KSTP2P_HANDLE handle)
{
    for (const auto& record : service_records()) {
        int result = KSTP2PRegService(handle, 0, record.protocol, record.query.data(),
            static_cast<uint32_t>(record.query.size()), record.response.data(),
            static_cast<uint32_t>(record.response.size()));
        if (result != 0) {
            wp2p_log_error("KSTP2PRegService failed with %d\n", result);
        }
    }
}

std::string masked(const std::string& secret) { return std::string(secret.size(), '*'); }

} // namespace

int wp2p_zrv_open()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    int result = KSTP2PInitialize(1, 0);
    if (result != 0) {
        wp2p_log_error("<%s> KSTP2PInitialize() failed with %d\n", __func__, result);
        return result;
    }
    result = KSTP2PRegisterNotification(NOTIFICATION_MASK, wp2p_notif_cb, NOTIFICATION_CONTEXT, 0);
    if (result != 0) {
        wp2p_log_error("<%s> KSTP2PRegisterNotification failed with %d\n", __func__, result);
        return result;
    }
    KSTP2P_HANDLE handle = s.handle.load();
    if (handle != nullptr) {
        wp2p_log_note("Already opened\n");
    } else {
        handle = KSTP2POpen("wlan0", "wlan0");
        if (handle == nullptr) {
            wp2p_log_error("<%s> KSTP2POpen() failed\n", __func__);
            return -1;
        }
        s.handle = handle;
    }
    s.forced_go = 0;
    KSTP2PSetExternalInterfaceSetting(handle, 1);
    // Best effort: a refused setting is logged inside.
    (void)wp2p_set_link_config(0);
    KSTP2PEnablePersistent(handle, 0);
    KSTP2PEnableIntraBss(handle, 1);
    KSTP2PEnableConcurrent(handle, 1);
    KSTP2PEnableInvitation(handle, 1);
    KSTP2PEnableServiceDiscovery(handle, 1);
    KSTP2PEnableClientDiscovery(handle, 1);
    register_services(handle);
    p2papi_enable_pbc_overlap(handle, 0);

    sleep(1); // lets the library settle before the service starts discovery
    wp2p_clear_backup_list();
    s.processing = 0;
    s.connecting = 0;
    return 0;
}

int wp2p_zrv_close()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    s.closing = 1;
    KSTP2P_HANDLE handle = s.handle.load();
    if (handle == nullptr) {
        wp2p_log_error("%s: P2P Handle is NULL\n", "int wp2p_zrv_close()");
        s.closing = 0;
        return -1;
    }
    // Discovery is stopped with the library directly: the scan entry point refuses to run
    // while the closing flag is set.
    {
        std::lock_guard<std::mutex> hold(s.link_mutex);
        if (KSTP2PIsDiscovering(handle)) {
            wp2p_log_note("Stop scan\n");
            KSTP2PCancelDiscover(handle);
        }
    }
    if (s.forced_go) {
        wp2p_log_error(" Forced GO Mode!! MUST BE cancel \n");
        KSTP2PCancelCreateGroup(handle);
    }
    // The link is gone or going either way; the notification tells the service.
    (void)wp2p_zrv_disconnect_link();
    KSTP2PClose(handle);
    s.handle = nullptr;
    s.forced_go = 0;
    if (KSTP2PUnRegisterNotification(handle) != 0) {
        printf("p2papp_shutdown: KSTP2PUnregisterNotification failed!\n");
        fflush(stdout);
    }
    KSTP2PUninitialize(handle);
    s.closing = 0;
    {
        std::lock_guard<std::mutex> hold(s.data);
        s.peers.clear();
        s.assoc.clear();
    }
    s.caller = 0;
    s.processing = 0;
    s.connecting = 0;
    return 0;
}

void wp2p_set_callback(wp2p_callback_fn callback)
{
    wp2p_trace_scope trace(__func__);
    if (callback == nullptr) {
        wp2p_log_error("pfnCB : null\n");
    }
    wp2p_get_state().callback = callback;
}

int wp2p_zrv_set_default_config()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    wlp2p_link_config c = base_config();
    if (!s.wpa_key.empty()) {
        c.keyWPA = s.wpa_key;
    }
    c.grp_owner_intent = 0;
    c.grp_owner_extra[0] = 10;
    c.grp_owner_extra[1] = 5;
    s.config = c;
    wp2p_trace("%s: default configuration\n", __func__);
    return 0;
}

int wp2p_set_sec_type()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    wlp2p_link_config c = base_config();
    c.grp_owner_intent = 8;
    if (s.security_type == "open") {
        c.encryption = 0;
        c.authentication = 1;
        c.keyWPA.clear();
    } else if (s.security_type != "wpa2") {
        wp2p_log_error("Invalid security type: %s\n", s.security_type.c_str());
        return -1;
    }
    s.config = c;
    return 0;
}

int wp2p_set_sec_type(const android::String8& security_type)
{
    wp2p_trace_scope trace(__func__);
    {
        wp2p_state& s = wp2p_get_state();
        std::lock_guard<std::mutex> hold(s.data);
        s.security_type = security_type.c_str();
    }
    return wp2p_set_sec_type();
}

int wp2p_set_link_config(int disable)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_set_link_config(int)");
    if (handle == nullptr) {
        return -1;
    }
    wp2p_state& s = wp2p_get_state();
    uint8_t record[WLP2P_LINK_CONFIG_SIZE];
    {
        std::lock_guard<std::mutex> hold(s.data);
        s.config.disableP2P = static_cast<uint32_t>(disable);
        wlp2p_write_link_config(s.config, record);
    }
    std::string name = wp2p_effective_name();
    int result = KSTP2PSetLinkConfig(handle, record, sizeof record, name.c_str());
    if (result != 0) {
        wp2p_log_error("KSTP2PSetLinkConfig failed with %d\n", result);
    }
    return result;
}

wlp2p_link_config wp2p_get_link_config()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return s.config;
}

wlp2p_link_config p2papp_get_link_config()
{
    wp2p_trace_scope trace(__func__);
    wlp2p_link_config c = wp2p_get_link_config();
    c.wpsPin.clear();
    c.wpsPinMode = 0;
    return c;
}

int wp2p_zrv_set_ssid(const android::String8& ssid)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    s.device_name = std::string(ssid.c_str()).substr(0, WP2P_NAME_MAX);
    wp2p_trace("%s: %s\n", __func__, s.device_name.c_str());
    return 0;
}

android::String8 wp2p_zrv_get_ssid()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return android::String8(s.device_name.c_str());
}

int wp2p_zrv_set_wpakey(const android::String8& key)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    {
        std::lock_guard<std::mutex> hold(s.data);
        s.wpa_key = std::string(key.c_str()).substr(0, WP2P_KEY_MAX);
        s.config.keyWPA = s.wpa_key;
        wp2p_trace("%s: %s\n", __func__, masked(s.wpa_key).c_str());
    }
    if (s.handle.load() == nullptr) {
        wp2p_log_note("WIFI DIRECT OFF, not chnage real\n");
        return 0;
    }
    return wp2p_set_link_config(0);
}

android::String8 wp2p_zrv_get_wpakey()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return android::String8(s.config.keyWPA.c_str());
}

int wp2p_zrv_get_mode()
{
    wp2p_trace_scope trace(__func__);
    return wp2p_get_state().mode.load();
}

int wp2p_zrv_get_connection_type()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_get_connection_type()");
    if (handle == nullptr) {
        return -1;
    }
    if (KSTP2PIsAP(handle)) {
        return 1;
    }
    return KSTP2PIsSTA(handle) ? 2 : 0;
}

int wp2p_zrv_is_connecting()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_is_connecting()");
    return handle == nullptr ? -1 : KSTP2PIsConnecting(handle);
}

android::String8 wp2p_zrv_getDevAddr()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("String8 wp2p_zrv_getDevAddr()");
    uint8_t mac[6];
    if (handle == nullptr || KSTP2PGetDevAddr(handle, mac) != 0) {
        return android::String8();
    }
    return wp2p_mac_text(mac);
}

int wp2p_zrv_get_operatingChanel()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_get_operatingChanel()");
    if (handle == nullptr) {
        return -1;
    }
    uint32_t channel = 0;
    int result = KSTP2PGetOperatingChannel(handle, &channel);
    return result != 0 ? result : static_cast<int>(channel);
}

int wp2p_zrv_set_operatingChanel(int channel)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_set_operatingChanel(int)");
    return handle == nullptr ? -1
                             : KSTP2PSetOperatingChannel(handle, static_cast<uint32_t>(channel));
}

int wp2p_zrv_get_grpOwnerIntent()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_get_grpOwnerIntent()");
    if (handle == nullptr) {
        return -1;
    }
    uint8_t intent = 0;
    int result = KSTP2PGetGOIntent(handle, &intent);
    return result != 0 ? result : intent;
}

int wp2p_zrv_set_grpOwnerIntent(int intent)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_set_grpOwnerIntent(int)");
    if (handle == nullptr) {
        return -1;
    }
    if (intent < 0 || intent > 255) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    return KSTP2PSetGOIntent(handle, static_cast<uint8_t>(intent));
}

int wp2p_zrv_set_ip_configured(int configured)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_get_state().handle.load();
    if (handle == nullptr) {
        wp2p_log_error("%s=> p2p handle is not valid\n", "int wp2p_zrv_set_ip_configured(int)");
        return -1;
    }
    return KSTP2PSetIPConfigured(handle, configured);
}

int wp2p_zrv_set_ifs_enabled(int enabled)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_get_state().handle.load();
    if (handle == nullptr) {
        wp2p_log_error("%s=> p2p handle is not valid\n", "int wp2p_zrv_set_ifs_enabled(int)");
        return -1;
    }
    return KSTP2PSetInterfaceEanbled(handle, enabled);
}

void print_config()
{
    if (!wp2p_trace_enabled()) {
        return;
    }
    wlp2p_link_config c = wp2p_get_link_config();
    wp2p_trace("channel: %u\n", c.channel);
    wp2p_trace("encryption: %u\n", c.encryption);
    wp2p_trace("authentication: 0x%x\n", c.authentication);
    wp2p_trace("keyWPA: %s\n", masked(c.keyWPA).c_str());
    wp2p_trace("DHCPConfig.DHCPOption: %u\n", c.dhcpOption);
    wp2p_trace("DHCPConfig.starting_ip: %u\n", c.dhcpStartingIp);
    wp2p_trace("DHCPConfig.ending_ip: %u\n", c.dhcpEndingIp);
    wp2p_trace("WPSConfig.wpsEnable: %u\n", c.wpsEnable);
    wp2p_trace("WPSConfig.wpsConfigMethods: 0x%x\n", c.wpsConfigMethods);
    wp2p_trace("WPSConfig.wpsPin: %s\n", masked(c.wpsPin).c_str());
    wp2p_trace("WPSConfig.wpsPinMode: %u\n", c.wpsPinMode);
    wp2p_trace("wpsIsButtonPushed: %u\n", c.wpsIsButtonPushed);
    wp2p_trace("ip_addr: 0x%08x netmask: 0x%08x\n", c.ip_addr, c.netmask);
    wp2p_trace("maxClients: %u hideSSID: %u\n", c.maxClients, c.hideSSID);
    wp2p_trace("grp_owner_intent: %u\n", c.grp_owner_intent);
    wp2p_trace("wantPersistentGroup: %u disableP2P: %u\n", c.wantPersistentGroup, c.disableP2P);
}
