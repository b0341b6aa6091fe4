// Dispatch of the P2P library's notifications. Runs on the library's thread; a completed link
// gets a detached watcher thread that reports the peer's departure with the layer's own code.
#include "wp2p_notify.h"

#include "wp2p_assoc.h"
#include "wp2p_discovery.h"
#include "wp2p_link.h"
#include "wp2p_log.h"
#include "wp2p_mac.h"
#include "wp2p_state.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr uint32_t INCOMING_TIMEOUT_SECONDS = 60;
// The phone used 8 KiB; that is below this platform's thread stack minimum, and the watcher
// runs the service's callback, so it gets room for it.
constexpr size_t WATCHER_STACK_BYTES = 64 * 1024;

// A payload that is too short for its record is treated as absent: the record reads as zero.
wlp2p_peer_entry peer_entry_of(const uint8_t* payload, uint32_t size)
{
    if (payload == nullptr || size < WLP2P_PEER_ENTRY_SIZE) {
        wp2p_log_error("notification without a peer entry (%u bytes)\n", size);
        return wlp2p_peer_entry();
    }
    return wlp2p_read_peer_entry(payload);
}

std::array<uint8_t, WLP2P_INVITATION_SIZE> invitation_of(const uint8_t* payload, uint32_t size)
{
    std::array<uint8_t, WLP2P_INVITATION_SIZE> record{};
    if (payload == nullptr || size < WLP2P_INVITATION_SIZE) {
        wp2p_log_error("notification without an invitation record (%u bytes)\n", size);
        return record;
    }
    std::copy(payload, payload + WLP2P_INVITATION_SIZE, record.begin());
    return record;
}

void* disconnect_watcher(void* argument)
{
    KSTP2P_HANDLE handle = argument;
    wp2p_log_note("Start wp2p_conn_thread\n");
    KSTP2PWaitForDisconnect(handle);
    wp2p_call_back(WP2P_PEER_DISCONNECTED);
    wp2p_log_note("Close wp2p_conn_thread\n");
    return nullptr;
}

// reach-kept: the client keep-alive thread, started by the kept starter below
void* client_keepalive(void*)
{
    for (int i = 0; i < 10; ++i) {
        sleep(1);
    }
    wp2p_log_note("Close wp2p_conn_thread_sta\n");
    return nullptr;
}

void start_detached(void* (*body)(void*), void* argument, const char* name)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(
        &attributes, std::max<size_t>(WATCHER_STACK_BYTES, PTHREAD_STACK_MIN));
    pthread_t thread;
    if (pthread_create(&thread, &attributes, body, argument) != 0) {
        wp2p_log_error("App incoming connection thread create failed!\n");
    } else {
        pthread_setname_np(thread, name);
    }
    pthread_attr_destroy(&attributes);
}

// After a failed WPS run: a group owner left alone, or a client, drops the link.
void handle_wps_failure(const char* message)
{
    wp2p_state& s = wp2p_get_state();
    int mode = s.mode.load();
    if (mode == WP2P_MODE_GO) {
        size_t associated;
        {
            std::lock_guard<std::mutex> hold(s.data);
            associated = s.assoc.size();
        }
        if (!s.forced_go && associated == 0) {
            wp2p_log_error("%s", message);
            // The link is gone or going either way; the notification tells the service.
            (void)wp2p_zrv_disconnect_link();
        }
    } else if (mode == WP2P_MODE_CLIENT) {
        // The link is gone or going either way; the notification tells the service.
        (void)wp2p_zrv_disconnect_link();
    }
}

void keep_negotiating_peer(const uint8_t* payload, uint32_t size)
{
    wp2p_state& s = wp2p_get_state();
    wlp2p_peer_entry entry = peer_entry_of(payload, size);
    std::lock_guard<std::mutex> hold(s.data);
    s.negotiating_peer = entry;
}

void negotiation_complete(KSTP2P_HANDLE handle)
{
    wp2p_state& s = wp2p_get_state();
    if (s.caller) {
        return;
    }
    wlp2p_mac peer_mac;
    {
        std::lock_guard<std::mutex> hold(s.data);
        peer_mac = s.negotiating_peer.device_mac;
    }
    wlp2p_peer_entry peer;
    if (wp2p_find_discovered_peer(peer_mac, &peer)
        && peer.wps_cfg_methods == WLP2P_WPS_PUSH_BUTTON) {
        wp2p_log_note("Only PBC\n");
        KSTP2PPushButton(handle);
    }
    int result = KSTP2PProcessIncomingConnection(handle, INCOMING_TIMEOUT_SECONDS);
    if (result != 0) {
        wp2p_log_error("KSTP2PProcessIncomingConnection failed with %d\n", result);
    }
}

void link_complete(KSTP2P_HANDLE handle)
{
    wp2p_state& s = wp2p_get_state();
    int role = s.connection_role.load();
    if (role == WP2P_ROLE_CLIENT_CALLER || role == WP2P_ROLE_CLIENT_PEER) {
        // Best effort: the link is complete with or without the scan.
        (void)wp2p_zrv_stop_scan();
    } else if (KSTP2PIsAP(handle)) {
        // Best effort: the link is complete with or without the scan.
        (void)wp2p_zrv_start_scan();
    }
    // Nothing to cancel is no failure here.
    (void)wp2p_zrv_cancelWps();
    start_detached(disconnect_watcher, handle, "p2pappconn");
    wp2p_call_back(KSTP2P_NOTIF_CREATE_LINK_COMPLETE);
}

} // namespace

// reach-kept: the client keep-alive offered to the service, which nothing here starts
void wp2p_start_conn_thread(int kind)
{
    if (kind == 1) {
        start_detached(client_keepalive, nullptr, "p2pappconn");
    }
}

void wp2p_notif_cb(void*, uint32_t code, const uint8_t* payload, uint32_t size)
{
    wp2p_state& s = wp2p_get_state();
    if (s.callback.load() == nullptr) {
        wp2p_log_error("g_CBNotification is NULL & not call the callback function\n");
        return;
    }
    KSTP2P_HANDLE handle
        = wp2p_session_or_log("void wp2p_notif_cb(void*, uint32_t, uint8_t*, uint32_t)");
    if (handle == nullptr) {
        return;
    }
    s.connecting = 0;
    if (code == KSTP2P_NOTIF_WPS_FAIL || code == KSTP2P_NOTIF_WPS_WRONG_PIN
        || code == KSTP2P_NOTIF_WPS_PROTOCOL_FAIL) {
        wp2p_log_error("Response Code : %x\n", code);
    } else if (code != 0x1003) {
        wp2p_log_note("Response Code : %x\n", code);
    }

    switch (code) {
    case 0x1003:
        return;
    case KSTP2P_NOTIF_DISCOVER_START_80211_SCAN:
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_DISCOVER_FOUND_P2P_GROUPS:
    case KSTP2P_NOTIF_DISCOVER_FOUND_PEERS:
        wp2p_get_discover_results();
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_DISCOVER_START_SEARCH_LISTEN:
    case KSTP2P_NOTIF_DISCOVER_CANCEL:
    case KSTP2P_NOTIF_DISCOVER_FAIL:
    case KSTP2P_NOTIF_DISCOVER_COMPLETE:
    case KSTP2P_NOTIF_DISCOVER_SUSPENDED:
    case KSTP2P_NOTIF_DISCOVER_RESUMED:
    case KSTP2P_NOTIF_DISCOVER_START_LISTEN_ONLY:
    case KSTP2P_NOTIF_PROVISION_DISCOVERY_TIMEOUT:
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_INFO_UNAVAIL:
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_FAIL_INTENT:
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_ALREADY_CONNECTED:
    case KSTP2P_NOTIF_P2P_PRESENCE_REQ:
    case KSTP2P_NOTIF_P2P_PRESENCE_RSP:
    case KSTP2P_NOTIF_DEV_DISCOVERABILITY_REQ:
    case KSTP2P_NOTIF_GO_DISCOVERABILITY_REQ:
    case KSTP2P_NOTIF_DEV_DISCOVERABILITY_RSP:
    case KSTP2P_NOTIF_CREATE_LINK_START:
    case KSTP2P_NOTIF_SOFTAP_START:
    case KSTP2P_NOTIF_DHCP_START:
    case KSTP2P_NOTIF_DHCP_STOP:
    case KSTP2P_NOTIF_SOFTAP_STA_ASSOC:
    case KSTP2P_NOTIF_WPS_COMPLETE:
    case KSTP2P_NOTIF_WPS_SESSION_OVERLAP:
    case KSTP2P_NOTIF_SVC_RESP_RECEIVED:
    case KSTP2P_NOTIF_SVC_REQ_RECEIVED:
    case KSTP2P_NOTIF_SVC_COMEBACK_RESP_RECEIVED:
    case KSTP2P_NOTIF_SVC_COMEBACK_REQ_RECEIVED:
    case KSTP2P_NOTIF_PRIMARY_IF_DISCONNECTED:
        wp2p_trace("notification 0x%x\n", code);
        return;
    case KSTP2P_NOTIF_WPS_START:
    case KSTP2P_NOTIF_WPS_STATUS_SCANNING:
    case KSTP2P_NOTIF_WPS_STATUS_SCANNING_OVER:
    case KSTP2P_NOTIF_WPS_STATUS_ASSOCIATING:
    case KSTP2P_NOTIF_WPS_STATUS_ASSOCIATED:
    case KSTP2P_NOTIF_WPS_STATUS_WPS_MSG_EXCHANGE:
    case KSTP2P_NOTIF_WPS_STATUS_DISCONNECTING:
        wp2p_trace("KSTP2P_NOTIF_WPS_START ~ KSTP2P_NOTIF_WPS_STATUS_DISCONNECTING\n");
        return;

    case KSTP2P_NOTIF_PROVISION_DISCOVERY_REQUEST: {
        if (s.processing) {
            wp2p_log_note("during connecting, another request\n");
            KSTP2PSendProvisionDiscoveryResponse(handle, 0);
            return;
        }
        s.processing = 1;
        wlp2p_peer_entry entry = peer_entry_of(payload, size);
        {
            std::lock_guard<std::mutex> hold(s.data);
            s.provision_requester = entry;
        }
        wp2p_call_back(code);
        return;
    }
    case KSTP2P_NOTIF_PROVISION_DISCOVERY_RESPONSE: {
        wlp2p_peer_entry entry = peer_entry_of(payload, size);
        {
            std::lock_guard<std::mutex> hold(s.data);
            s.provision_responder = entry;
        }
        wp2p_log_note("KSTP2P_NOTIF_PROVISION_DISCOVERY_RESPONSE method: %d\n",
            static_cast<int>(entry.wps_cfg_methods));
        wp2p_call_back(entry.wps_cfg_methods != 0 ? code : WP2P_PROVISION_NO_METHOD);
        return;
    }
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_START:
        s.mode = WP2P_MODE_NONE;
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_AP_ACK:
        keep_negotiating_peer(payload, size);
        s.mode = WP2P_MODE_GO;
        s.connection_role = s.caller ? WP2P_ROLE_GO_CALLER : WP2P_ROLE_GO_PEER;
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_STA_ACK:
        keep_negotiating_peer(payload, size);
        s.mode = WP2P_MODE_CLIENT;
        s.connection_role = s.caller ? WP2P_ROLE_CLIENT_CALLER : WP2P_ROLE_CLIENT_PEER;
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_COMPLETE:
        negotiation_complete(handle);
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_FAIL:
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_NO_PROV_INFO: {
        wlp2p_peer_entry entry = peer_entry_of(payload, size);
        {
            std::lock_guard<std::mutex> hold(s.data);
            s.requesting_device = entry;
            s.requester_identity = entry.device_mac;
        }
        wp2p_trace("requesting device %s: %s, wps_cfg_methods 0x%x\n",
            wp2p_mac_text(entry.device_mac).c_str(), wp2p_peer_name(entry).c_str(),
            entry.wps_cfg_methods);
        wp2p_call_back(code);
        return;
    }
    case KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_ENABLE_INTERFACE:
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_P2P_INVITE_REQ: {
        auto record = invitation_of(payload, size);
        {
            std::lock_guard<std::mutex> hold(s.data);
            s.invitation = record;
        }
        if (KSTP2PIsSTA(handle) && !KSTP2PIsAP(handle)) {
            KSTP2PSendInviteResponse(handle, record.data(), 2, 0);
            return;
        }
        wp2p_call_back(code);
        return;
    }
    case KSTP2P_NOTIF_P2P_INVITE_RSP: {
        auto record = invitation_of(payload, size);
        {
            std::lock_guard<std::mutex> hold(s.data);
            s.invitation_response = record;
        }
        wp2p_call_back(record[73] != 0 ? WP2P_INVITATION_FAILED : code);
        return;
    }
    case KSTP2P_NOTIF_CREATE_LINK_CANCEL:
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        s.mode = WP2P_MODE_NONE;
        return;
    case KSTP2P_NOTIF_CREATE_LINK_TIMEOUT:
    case KSTP2P_NOTIF_CREATE_LINK_AUTH_FAIL:
    case KSTP2P_NOTIF_CREATE_LINK_FAIL:
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_CREATE_LINK_IP_CONFIG:
    case KSTP2P_NOTIF_SOFTAP_STOP:
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_SOFTAP_READY: {
        std::string name;
        if (payload != nullptr) {
            name.assign(reinterpret_cast<const char*>(payload),
                strnlen(reinterpret_cast<const char*>(payload), size));
        }
        wp2p_trace("soft AP ready: %s\n", name.c_str());
        wp2p_call_back(code);
        return;
    }
    case KSTP2P_NOTIF_SOFTAP_FAIL:
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        return;
    case KSTP2P_NOTIF_CREATE_LINK_COMPLETE:
        link_complete(handle);
        return;
    case KSTP2P_NOTIF_SOFTAP_STA_DISASSOC:
        wp2p_get_assoc_results();
        wp2p_zrv_checkBackupList();
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_WPS_FAIL:
    case KSTP2P_NOTIF_WPS_PROTOCOL_FAIL:
        wp2p_log_error("KSTP2P_NOTIF_WPS_FAIL ~ KSTP2P_NOTIF_WPS_PROTOCOL_FAIL \n");
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        handle_wps_failure("WPS_FAIL AP\n");
        wp2p_call_back(code);
        return;
    case KSTP2P_NOTIF_WPS_WRONG_PIN:
        wp2p_log_error("KSTP2P_NOTIF_WPS_WRONG_PIN\n");
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        wp2p_call_back(code);
        handle_wps_failure("WPS fail AP\n");
        return;
    case KSTP2P_NOTIF_WPS_TIMEOUT:
        // Nothing to cancel is no failure here.
        (void)wp2p_zrv_cancelWps();
        wp2p_call_back(code);
        handle_wps_failure("WPS FAIL AP\n");
        return;
    default:
        wp2p_log_error("Default callbacks - unknown code %d\n", static_cast<int>(code));
        return;
    }
}
