// Discovery and the discovered-peer table. Scans run under the link mutex so that a scan never
// interleaves with a link tear-down, and are refused while the session closes.
#include "wp2p_discovery.h"

#include "wp2p_log.h"
#include "wp2p_mac.h"
#include "wp2p_state.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int SCAN_REFUSED = -42;
constexpr uint32_t DISCOVERY_SECONDS = 3600;
constexpr uint32_t DISCOVERY_SOCIAL = 11;

// Index lookups: an entry of the table, or false after the "larger than" line.
bool peer_at(int index, wlp2p_peer_entry* entry)
{
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    if (index < 0 || static_cast<size_t>(index) >= s.peers.size()) {
        wp2p_log_error("iIndex is larger than MAX_PEER_NUM. MAX_PEER_NUM=> %d\n",
            static_cast<int>(WLP2P_MAX_PEERS));
        return false;
    }
    *entry = s.peers[static_cast<size_t>(index)];
    return true;
}

bool peer_by_text(const android::String8& mac, wlp2p_peer_entry* entry)
{
    return wp2p_find_discovered_peer(wp2p_mac_parse(mac.c_str()), entry);
}

void trace_entry(const wlp2p_peer_entry& e)
{
    wp2p_trace("name: %s, device: %s, interface: %s\n", wp2p_peer_name(e).c_str(),
        wp2p_mac_text(e.device_mac).c_str(), wp2p_mac_text(e.interface_mac).c_str());
    wp2p_trace("capability: 0x%x, channel: %u, services: 0x%x, is_p2p_group: %u, "
               "is_persistent_go: %u, wps_device_pwd_id: %u, wps_cfg_methods: 0x%x\n",
        e.capability, e.channel, e.services, e.is_p2p_group, e.is_persistent_go,
        e.wps_device_pwd_id, e.wps_cfg_methods);
    if (e.wps_cfg_methods & WLP2P_WPS_KEYPAD) {
        wp2p_trace("WPS Pin Keypad support\n");
    }
    if (e.wps_cfg_methods & WLP2P_WPS_DISPLAY) {
        wp2p_trace("WPS Pin Display support\n");
    }
    if (e.wps_cfg_methods & WLP2P_WPS_PUSH_BUTTON) {
        wp2p_trace("WPS Push Button support\n");
    }
}

} // namespace

int wp2p_zrv_scan(int n)
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_scan(int)");
    if (handle == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(s.link_mutex);
    if (s.closing) {
        wp2p_log_error("P2P device is closing now!!!!& cannot call the scan function\n");
        wp2p_log_error("[wp2p_scan] Scan Error\n");
        return SCAN_REFUSED;
    }
    int result = 0;
    wp2p_log_note("Stop scan\n");
    if (KSTP2PIsDiscovering(handle)) {
        result = KSTP2PCancelDiscover(handle);
    }
    if (n > 0) {
        wp2p_log_note("Start scan\n");
        wlp2p_discover_params params;
        params.duration = DISCOVERY_SECONDS;
        {
            std::lock_guard<std::mutex> data(s.data);
            params.device_name = s.device_name;
        }
        params.social = DISCOVERY_SOCIAL;
        uint8_t record[WLP2P_DISCOVER_PARAMS_SIZE];
        wlp2p_write_discover_params(params, record);
        result = KSTP2PDiscover(handle, record, sizeof record);
        if (result == 0) {
            wp2p_log_note("Scan Completed!!\n");
        }
    }
    return result;
}

int wp2p_zrv_start_scan()
{
    wp2p_trace_scope trace(__func__);
    return wp2p_zrv_scan(1);
}

int wp2p_zrv_stop_scan()
{
    wp2p_trace_scope trace(__func__);
    return wp2p_zrv_scan(0);
}

void wp2p_get_discover_results()
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_get_state().handle.load();
    if (handle == nullptr) {
        return;
    }
    std::vector<uint8_t> buffer(WLP2P_MAX_PEERS * WLP2P_PEER_ENTRY_SIZE);
    uint32_t count = 0;
    int result = KSTP2PGetDiscoverResult(
        handle, 0, buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
    if (result != 0) {
        wp2p_log_error("KSTP2PGetDiscoverResult failed with %d\n", result);
        return;
    }
    count = std::min<uint32_t>(count, WLP2P_MAX_PEERS);
    std::vector<wlp2p_peer_entry> peers;
    for (uint32_t i = 0; i < count; ++i) {
        peers.push_back(wlp2p_read_peer_entry(buffer.data() + i * WLP2P_PEER_ENTRY_SIZE));
    }
    wp2p_trace("discovered peers: %u\n", count);
    for (const auto& entry : peers) {
        trace_entry(entry);
    }
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    s.peers = std::move(peers);
}

bool wp2p_find_discovered_peer(const wlp2p_mac& mac, wlp2p_peer_entry* entry)
{
    wp2p_state& s = wp2p_get_state();
    {
        std::lock_guard<std::mutex> hold(s.data);
        for (const auto& peer : s.peers) {
            if (peer.device_mac == mac) {
                *entry = peer;
                return true;
            }
        }
    }
    wp2p_log_error("can't not find macaddr>>>>>\n");
    return false;
}

android::String8 wp2p_peer_name(const wlp2p_peer_entry& entry)
{
    size_t length = std::min<size_t>({entry.name_length, entry.name.size(), 32});
    return android::String8(entry.name.c_str(), length);
}

int wp2p_zrv_get_peer_count()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return static_cast<int>(s.peers.size());
}

android::String8 wp2p_zrv_get_peer_dev_addr(int index)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_at(index, &entry) ? wp2p_mac_text(entry.device_mac) : android::String8();
}

android::String8 wp2p_zrv_get_peer_ifs_addr(int index)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_at(index, &entry) ? wp2p_mac_text(entry.interface_mac) : android::String8();
}

int wp2p_zrv_IsP2pGroup(int index)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_at(index, &entry) ? static_cast<int>(entry.is_p2p_group) : -1;
}

int wp2p_zrv_getDiscoveryListIndex(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_mac address = wp2p_mac_parse(mac.c_str());
    wp2p_state& s = wp2p_get_state();
    {
        std::lock_guard<std::mutex> hold(s.data);
        for (size_t i = 0; i < s.peers.size(); ++i) {
            if (s.peers[i].device_mac == address) {
                return static_cast<int>(i);
            }
        }
    }
    wp2p_log_error("can't not find macaddr>>>>>\n");
    return -1;
}

android::String8 wp2p_zrv_get_peer_name(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_by_text(mac, &entry) ? wp2p_peer_name(entry) : android::String8();
}

int wp2p_zrv_get_peer_channel(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_by_text(mac, &entry) ? static_cast<int>(entry.channel) : -1;
}

int wp2p_zrv_get_peer_services(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_by_text(mac, &entry) ? static_cast<int>(entry.services) : -1;
}

int wp2p_zrv_get_peer_is_persistent_go(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_by_text(mac, &entry) ? static_cast<int>(entry.is_persistent_go) : -1;
}

int wp2p_zrv_get_peer_wps_cfg_methods(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_peer_entry entry;
    return peer_by_text(mac, &entry) ? wp2p_method_code(entry.wps_cfg_methods) : -1;
}
