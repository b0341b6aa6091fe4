// The associated-peer table and the name backup list. Legacy clients (no Wi-Fi Direct) are
// shown by their interface address, which also stands in for their device address.
#include "wp2p_assoc.h"

#include "wp2p_link.h"
#include "wp2p_log.h"
#include "wp2p_mac.h"
#include "wp2p_state.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int ASSOC_INDEX_LIMIT = 8; // the figure the index error names

int find_assoc(const wp2p_state& s, const wlp2p_mac& mac)
{
    for (size_t i = 0; i < s.assoc.size(); ++i) {
        if (s.assoc[i].device_mac == mac) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The entry for a device MAC text, or false after logging.
bool assoc_by_text(const android::String8& text, wlp2p_assoc_entry* entry)
{
    wlp2p_mac mac = wp2p_mac_parse(text.c_str());
    wp2p_state& s = wp2p_get_state();
    {
        std::lock_guard<std::mutex> hold(s.data);
        int index = find_assoc(s, mac);
        if (index >= 0) {
            *entry = s.assoc[static_cast<size_t>(index)];
            return true;
        }
    }
    wp2p_log_error("can't not find macaddr>>>>>\n");
    return false;
}

wp2p_backup_slot* backup_slot_of(wp2p_state& s, const wlp2p_mac& mac)
{
    for (auto& slot : s.backup) {
        if (!slot.name.empty() && slot.device_mac == mac) {
            return &slot;
        }
    }
    return nullptr;
}

std::string cut_name(const wlp2p_assoc_entry& entry)
{
    return entry.name.substr(0, std::min<size_t>(entry.name_length, 32));
}

} // namespace

void wp2p_get_assoc_results()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    KSTP2P_HANDLE handle = s.handle.load();
    {
        std::lock_guard<std::mutex> hold(s.data);
        s.assoc.clear();
    }
    if (handle == nullptr) {
        return;
    }
    std::vector<uint8_t> buffer(WLP2P_MAX_ASSOC * WLP2P_ASSOC_ENTRY_SIZE, 0);
    uint32_t count = 0;
    int result
        = KSTP2PGetPeerInfo(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count);
    if (result != 0) {
        wp2p_log_error("KSTP2PGetPeerInfo failed with %d\n", result);
        return;
    }
    bool group_owner = KSTP2PIsAP(handle) != 0;
    count = std::min<uint32_t>(count, WLP2P_MAX_ASSOC);

    std::lock_guard<std::mutex> hold(s.data);
    for (uint32_t i = 0; i < count; ++i) {
        wlp2p_assoc_entry entry
            = wlp2p_read_assoc_entry(buffer.data() + i * WLP2P_ASSOC_ENTRY_SIZE);
        if (!group_owner || entry.p2p != 0) {
            wp2p_backup_slot* slot = backup_slot_of(s, entry.device_mac);
            if (cut_name(entry).empty()) {
                entry.name = slot != nullptr ? slot->name : "unknown";
                entry.name_length = static_cast<uint32_t>(entry.name.size());
            } else if (slot == nullptr) {
                auto free_slot = std::find_if(s.backup.begin(), s.backup.end(),
                    [](const wp2p_backup_slot& b) { return b.name.empty(); });
                wp2p_backup_slot& target = free_slot != s.backup.end() ? *free_slot : s.backup[0];
                target.device_mac = entry.device_mac;
                target.name = cut_name(entry);
            }
        } else {
            wp2p_trace("legacy dirve connect\n");
            entry.name = wp2p_mac_text(entry.interface_mac).c_str();
            entry.name_length = static_cast<uint32_t>(entry.name.size());
            entry.device_mac = entry.interface_mac;
        }
        s.assoc.push_back(entry);
    }
    for (const auto& entry : s.assoc) {
        wp2p_trace("assoc peer %s: %s\n", wp2p_mac_text(entry.device_mac).c_str(),
            cut_name(entry).c_str());
    }
}

int wp2p_zrv_get_assoc_count()
{
    wp2p_trace_scope trace(__func__);
    if (wp2p_session_or_log("int wp2p_zrv_get_assoc_count()") == nullptr) {
        return -1;
    }
    wp2p_get_assoc_results();
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    return static_cast<int>(s.assoc.size());
}

android::String8 wp2p_zrv_get_assoc_addr(int index)
{
    wp2p_trace_scope trace(__func__);
    if (index < 0 || index >= static_cast<int>(WLP2P_MAX_ASSOC)) {
        wp2p_log_error(
            "iIndex is larger than MAX_PEER_NUM. MAX_PEER_NUM=> %d\n", ASSOC_INDEX_LIMIT);
        return android::String8();
    }
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    // Slots past the count are cleared entries.
    wlp2p_mac mac{};
    if (static_cast<size_t>(index) < s.assoc.size()) {
        mac = s.assoc[static_cast<size_t>(index)].device_mac;
    }
    return wp2p_mac_text(mac);
}

android::String8 wp2p_zrv_get_assoc_name(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_assoc_entry entry;
    if (!assoc_by_text(mac, &entry)) {
        return android::String8();
    }
    std::string name = cut_name(entry);
    wp2p_trace("ssid length => %d\n", static_cast<int>(name.size()));
    return android::String8(name.c_str());
}

int wp2p_zrv_get_assoc_services(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_assoc_entry entry;
    return assoc_by_text(mac, &entry) ? static_cast<int>(entry.services) : -1;
}

int wp2p_zrv_get_assoc_capability(const android::String8& mac)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_assoc_entry entry;
    return assoc_by_text(mac, &entry) ? static_cast<int>(entry.capability) : -1;
}

int wp2p_zrv_getAssocListIndex(const android::String8& text)
{
    wp2p_trace_scope trace(__func__);
    wlp2p_mac mac = wp2p_mac_parse(text.c_str());
    wp2p_state& s = wp2p_get_state();
    {
        std::lock_guard<std::mutex> hold(s.data);
        int index = find_assoc(s, mac);
        if (index >= 0) {
            return index;
        }
    }
    wp2p_log_error("can't not find macaddr>>>>>\n");
    return -1;
}

int wp2p_zrv_deauth(const android::String8& text)
{
    wp2p_trace_scope trace(__func__);
    KSTP2P_HANDLE handle = wp2p_session_or_log("int wp2p_zrv_deauth(String8)");
    if (handle == nullptr) {
        return -1;
    }
    wlp2p_assoc_entry entry;
    if (!assoc_by_text(text, &entry)) {
        return -1;
    }
    // Nothing to cancel is no failure here.
    (void)wp2p_zrv_cancelWps();
    int result = KSTP2PDeauth(handle, entry.interface_mac.data());
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    wp2p_backup_slot* slot = backup_slot_of(s, entry.device_mac);
    if (slot != nullptr) {
        *slot = wp2p_backup_slot();
    }
    return result;
}

void wp2p_zrv_checkBackupList()
{
    wp2p_trace_scope trace(__func__);
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    for (size_t i = 0; i < s.backup.size(); ++i) {
        wp2p_backup_slot& slot = s.backup[i];
        // Free slots hold no peer; skipping them lets a stale name further on be freed.
        if (slot.name.empty()) {
            continue;
        }
        if (find_assoc(s, slot.device_mac) < 0) {
            slot = wp2p_backup_slot();
            wp2p_trace("dissassoc %d\n", static_cast<int>(i));
            return;
        }
    }
    wp2p_trace("dissassoc %d\n", -1);
}

void wp2p_clear_backup_list()
{
    wp2p_state& s = wp2p_get_state();
    std::lock_guard<std::mutex> hold(s.data);
    s.backup.fill(wp2p_backup_slot());
}
