// Stand-in for the chip maker's P2P library: this device's radio on a simulated "air" shared
// with scripted peer devices. Calls change the radio's state and queue the notifications a
// real radio would give; one library thread delivers them in order, never holding the lock
// while the registered function runs (it may call back into the library).
#include "wlp2p.h"
#include "wlp2p_sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct air_event {
    uint32_t code;
    std::vector<uint8_t> payload;
};

// Where a link attempt stands.
enum class link_stage { idle, negotiating, awaiting_accept, wps };

struct air_state {
    std::mutex lock;
    std::condition_variable changed;

    // Library session.
    bool initialized = false;
    bool worker_started = false;
    KSTP2P_NOTIFICATION_FN callback = nullptr;
    void* context = nullptr;
    uint32_t mask = 0;
    bool open = false;
    wlp2p_mac own_mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::map<std::string, int> failures;

    // Configuration.
    wlp2p_link_config config;
    std::string name;
    std::map<std::string, int> switches;
    std::vector<std::string> services;
    uint8_t intent = 0;
    uint32_t operating_channel = 11;
    bool discovering = false;

    // WPS.
    uint32_t wps_method = WLP2P_WPS_PUSH_BUTTON;
    std::string wps_pin;
    bool button_pushed = false;

    // Link and group.
    link_stage stage = link_stage::idle;
    wlp2p_mac link_peer{};
    bool local_go = false;
    bool provision_pending = false;
    bool ap = false;
    bool autonomous = false;
    bool sta = false;
    bool link_up = false;
    std::string go_name;
    wlp2p_mac go_mac{};
    std::vector<wlp2p_mac> associated;

    // The air.
    std::vector<wlp2p_sim_peer> peers;
    std::vector<std::string> air_log;
    std::deque<air_event> queue;
    bool delivering = false;
    bool held = false;
    int disconnect_waiters = 0;
};

// Never destroyed: the library thread and disconnect waiters may outlive static destruction.
air_state& air()
{
    static air_state* const state = new air_state;
    return *state;
}

// The handle is the address of this token: non-zero and stable.
char handle_token;
KSTP2P_HANDLE session_handle() { return &handle_token; }

bool take_failure(air_state& a, const char* function, int* status)
{
    auto it = a.failures.find(function);
    if (it == a.failures.end()) {
        return false;
    }
    *status = it->second;
    a.failures.erase(it);
    return true;
}

std::string mac_text(const wlp2p_mac& mac)
{
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
        mac[4], mac[5]);
    return text;
}

wlp2p_mac mac_from(const uint8_t* bytes)
{
    wlp2p_mac mac{};
    std::memcpy(mac.data(), bytes, mac.size());
    return mac;
}

wlp2p_sim_peer* find_peer(air_state& a, const wlp2p_mac& mac)
{
    for (auto& peer : a.peers) {
        if (peer.device_mac == mac) {
            return &peer;
        }
    }
    return nullptr;
}

wlp2p_peer_entry entry_of(const wlp2p_sim_peer& peer)
{
    wlp2p_peer_entry entry;
    entry.length = WLP2P_PEER_ENTRY_SIZE;
    entry.capability = peer.capability;
    entry.name = peer.name.substr(0, 32);
    entry.name_length = static_cast<uint32_t>(entry.name.size());
    entry.device_mac = peer.device_mac;
    entry.channel = peer.channel;
    entry.services = peer.services;
    entry.is_p2p_group = peer.is_group ? 1 : 0;
    entry.interface_mac = peer.interface_mac;
    entry.is_persistent_go = peer.persistent_go ? 1 : 0;
    entry.wps_cfg_methods = peer.wps_cfg_methods;
    return entry;
}

std::vector<uint8_t> entry_bytes(const wlp2p_peer_entry& entry)
{
    std::vector<uint8_t> bytes(WLP2P_PEER_ENTRY_SIZE);
    wlp2p_write_peer_entry(entry, bytes.data());
    return bytes;
}

void deliver_loop()
{
    air_state& a = air();
    std::unique_lock<std::mutex> hold(a.lock);
    for (;;) {
        a.changed.wait(hold, [&] { return !a.queue.empty() && !a.held; });
        air_event event = std::move(a.queue.front());
        a.queue.pop_front();
        KSTP2P_NOTIFICATION_FN callback = a.callback;
        void* context = a.context;
        uint32_t group = (event.code >> 12) & 0xF;
        bool wanted = callback != nullptr && group >= 1 && (a.mask & (1u << (group - 1))) != 0;
        a.delivering = true;
        hold.unlock();
        if (wanted) {
            callback(context, event.code, event.payload.empty() ? nullptr : event.payload.data(),
                static_cast<uint32_t>(event.payload.size()));
        }
        hold.lock();
        a.delivering = false;
        a.changed.notify_all();
    }
}

void queue_event(air_state& a, uint32_t code, std::vector<uint8_t> payload = {})
{
    if (!a.worker_started) {
        a.worker_started = true;
        std::thread(deliver_loop).detach();
    }
    a.queue.push_back({code, std::move(payload)});
    a.changed.notify_all();
}

void link_down(air_state& a)
{
    a.link_up = false;
    a.changed.notify_all();
}

bool valid(air_state& a, KSTP2P_HANDLE handle) { return a.open && handle == session_handle(); }

// Discovery reports peers and groups found on the air.
void report_found(air_state& a)
{
    bool groups = false;
    bool devices = false;
    for (const auto& peer : a.peers) {
        (peer.is_group ? groups : devices) = true;
    }
    if (groups) {
        queue_event(a, KSTP2P_NOTIF_DISCOVER_FOUND_P2P_GROUPS);
    }
    if (devices) {
        queue_event(a, KSTP2P_NOTIF_DISCOVER_FOUND_PEERS);
    }
}

void associate(air_state& a, const wlp2p_mac& mac)
{
    if (std::find(a.associated.begin(), a.associated.end(), mac) == a.associated.end()
        && a.associated.size() < WLP2P_MAX_ASSOC) {
        a.associated.push_back(mac);
    }
    queue_event(a, KSTP2P_NOTIF_SOFTAP_STA_ASSOC);
}

// The WPS exchange of the current attempt, run whenever one of its inputs changes. A peer that
// offers only the push button decides the method; otherwise the method selected here does.
void try_wps(air_state& a)
{
    if (a.stage != link_stage::wps) {
        return;
    }
    wlp2p_sim_peer* peer = find_peer(a, a.link_peer);
    if (peer == nullptr || peer->behaviour != wlp2p_sim_behaviour::answers) {
        return; // nobody answers: the attempt waits for its time-out
    }
    bool push_button
        = peer->wps_cfg_methods == WLP2P_WPS_PUSH_BUTTON || a.wps_method == WLP2P_WPS_PUSH_BUTTON;
    if (push_button) {
        if (!a.button_pushed || !peer->pushes_button
            || (peer->wps_cfg_methods & WLP2P_WPS_PUSH_BUTTON) == 0) {
            return;
        }
    } else {
        if (a.wps_pin.empty()) {
            return;
        }
        if (a.wps_pin != peer->pin) {
            queue_event(a, KSTP2P_NOTIF_WPS_WRONG_PIN);
            queue_event(a, KSTP2P_NOTIF_CREATE_LINK_AUTH_FAIL);
            a.stage = link_stage::idle;
            return;
        }
    }
    queue_event(a, KSTP2P_NOTIF_WPS_STATUS_WPS_MSG_EXCHANGE);
    queue_event(a, KSTP2P_NOTIF_WPS_COMPLETE);
    a.stage = link_stage::idle;
    a.button_pushed = false;
    a.link_up = true;
    if (a.local_go) {
        a.ap = true;
        a.autonomous = false;
        a.go_mac = a.own_mac;
        a.go_name = "DIRECT-" + (a.name.empty() ? std::string("p2p") : a.name);
        queue_event(a, KSTP2P_NOTIF_SOFTAP_START);
        queue_event(
            a, KSTP2P_NOTIF_SOFTAP_READY, std::vector<uint8_t>(a.go_name.begin(), a.go_name.end()));
        associate(a, peer->device_mac);
    } else {
        a.sta = true;
        a.go_mac = peer->device_mac;
        a.go_name = peer->name;
        queue_event(a, KSTP2P_NOTIF_DHCP_START);
        queue_event(a, KSTP2P_NOTIF_CREATE_LINK_IP_CONFIG);
    }
    queue_event(a, KSTP2P_NOTIF_CREATE_LINK_COMPLETE);
}

void start_wps(air_state& a)
{
    a.stage = link_stage::wps;
    queue_event(a, KSTP2P_NOTIF_WPS_START);
    try_wps(a);
}

// Group owner negotiation: the higher intent owns the group; on a tie the lower address does.
bool this_device_wins(const air_state& a, const wlp2p_sim_peer& peer)
{
    return a.intent != peer.intent ? a.intent > peer.intent : a.own_mac < peer.device_mac;
}

void negotiate(air_state& a, wlp2p_sim_peer& peer)
{
    a.local_go = this_device_wins(a, peer);
    queue_event(a,
        a.local_go ? KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_AP_ACK
                   : KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_STA_ACK,
        entry_bytes(entry_of(peer)));
    queue_event(a, KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_COMPLETE, entry_bytes(entry_of(peer)));
}

// A peer leaves the link or the group, with or without a word.
void drop_peer_connections(air_state& a, const wlp2p_mac& mac)
{
    auto it = std::find(a.associated.begin(), a.associated.end(), mac);
    if (it != a.associated.end()) {
        a.associated.erase(it);
        queue_event(a, KSTP2P_NOTIF_SOFTAP_STA_DISASSOC);
        if (a.ap && !a.autonomous && a.associated.empty()) {
            link_down(a);
        }
    }
    if (a.sta && a.go_mac == mac) {
        a.sta = false;
        link_down(a);
    }
}

} // namespace

extern "C" {

int KSTP2PInitialize(int, int)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    int status = 0;
    if (take_failure(a, "KSTP2PInitialize", &status)) {
        return status;
    }
    a.initialized = true;
    return 0;
}

int KSTP2PUninitialize(KSTP2P_HANDLE)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.initialized = false;
    return 0;
}

int KSTP2PRegisterNotification(uint32_t mask, KSTP2P_NOTIFICATION_FN callback, void* context, int)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    int status = 0;
    if (take_failure(a, "KSTP2PRegisterNotification", &status)) {
        return status;
    }
    if (!a.initialized) {
        return KSTP2P_ERR_NOT_INITIALIZED;
    }
    if (callback == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.callback = callback;
    a.context = context;
    a.mask = mask;
    return 0;
}

int KSTP2PUnRegisterNotification(KSTP2P_HANDLE)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    int status = 0;
    if (take_failure(a, "KSTP2PUnRegisterNotification", &status)) {
        return status;
    }
    a.callback = nullptr;
    a.context = nullptr;
    return 0;
}

KSTP2P_HANDLE KSTP2POpen(const char* device_interface, const char* primary_interface)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    int status = 0;
    if (take_failure(a, "KSTP2POpen", &status) || !a.initialized || device_interface == nullptr
        || primary_interface == nullptr || std::strcmp(device_interface, "wlan0") != 0) {
        return nullptr;
    }
    a.open = true;
    a.services.clear();
    a.switches.clear();
    return session_handle();
}

int KSTP2PClose(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    a.open = false;
    a.discovering = false;
    a.stage = link_stage::idle;
    a.provision_pending = false;
    a.ap = a.autonomous = a.sta = false;
    a.associated.clear();
    a.button_pushed = false;
    link_down(a);
    return 0;
}

int KSTP2PSetLinkConfig(
    KSTP2P_HANDLE handle, const uint8_t* config, size_t config_size, const char* device_name)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (config == nullptr || config_size != WLP2P_LINK_CONFIG_SIZE || device_name == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.config = wlp2p_read_link_config(config);
    a.name = device_name;
    a.intent = a.config.grp_owner_intent;
    a.operating_channel = a.config.channel;
    a.wps_method = a.config.wpsConfigMethods == WLP2P_WPS_DISPLAY
            || a.config.wpsConfigMethods == WLP2P_WPS_KEYPAD
        ? a.config.wpsConfigMethods
        : WLP2P_WPS_PUSH_BUTTON;
    return 0;
}

} // extern "C"

namespace {

int set_switch(KSTP2P_HANDLE handle, const char* name, int enable)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    a.switches[name] = enable;
    return 0;
}

} // namespace

extern "C" {

int KSTP2PSetExternalInterfaceSetting(KSTP2P_HANDLE h, int on)
{
    return set_switch(h, "external", on);
}
int KSTP2PEnablePersistent(KSTP2P_HANDLE h, int on) { return set_switch(h, "persistent", on); }
int KSTP2PEnableIntraBss(KSTP2P_HANDLE h, int on) { return set_switch(h, "intra-bss", on); }
int KSTP2PEnableConcurrent(KSTP2P_HANDLE h, int on) { return set_switch(h, "concurrent", on); }
int KSTP2PEnableInvitation(KSTP2P_HANDLE h, int on) { return set_switch(h, "invitation", on); }
int KSTP2PEnableServiceDiscovery(KSTP2P_HANDLE h, int on)
{
    return set_switch(h, "service-discovery", on);
}
int KSTP2PEnableClientDiscovery(KSTP2P_HANDLE h, int on)
{
    return set_switch(h, "client-discovery", on);
}
int p2papi_enable_pbc_overlap(KSTP2P_HANDLE h, int on) { return set_switch(h, "pbc-overlap", on); }
int KSTP2PSetIPConfigured(KSTP2P_HANDLE h, int on) { return set_switch(h, "ip-configured", on); }
int KSTP2PSetInterfaceEanbled(KSTP2P_HANDLE h, int on)
{
    return set_switch(h, "interface-enabled", on);
}

int KSTP2PRegService(KSTP2P_HANDLE handle, int, int protocol, const uint8_t* query,
    uint32_t query_size, const uint8_t* response, uint32_t response_size)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if ((protocol != KSTP2P_SVC_BONJOUR && protocol != KSTP2P_SVC_UPNP) || query == nullptr
        || response == nullptr || query_size == 0 || response_size == 0) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.services.push_back(std::to_string(protocol) + ":" + std::to_string(query_size) + ":"
        + std::to_string(response_size));
    return 0;
}

int KSTP2PDiscover(KSTP2P_HANDLE handle, const uint8_t* parameters, size_t parameters_size)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (parameters == nullptr || parameters_size != WLP2P_DISCOVER_PARAMS_SIZE) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    if (a.discovering) {
        return KSTP2P_ERR_BUSY;
    }
    wlp2p_discover_params params = wlp2p_read_discover_params(parameters);
    a.discovering = true;
    a.air_log.push_back("discover " + params.device_name);
    queue_event(a, KSTP2P_NOTIF_DISCOVER_START_80211_SCAN);
    report_found(a);
    return 0;
}

int KSTP2PCancelDiscover(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (a.discovering) {
        a.discovering = false;
        queue_event(a, KSTP2P_NOTIF_DISCOVER_CANCEL);
    }
    return 0;
}

int KSTP2PIsDiscovering(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return valid(a, handle) && a.discovering ? 1 : 0;
}

int KSTP2PGetDiscoverResult(
    KSTP2P_HANDLE handle, int, uint8_t* entries, uint32_t entries_size, uint32_t* count)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (entries == nullptr || count == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    uint32_t room = entries_size / WLP2P_PEER_ENTRY_SIZE;
    uint32_t filled = 0;
    for (const auto& peer : a.peers) {
        if (filled == room || filled == WLP2P_MAX_PEERS) {
            break;
        }
        wlp2p_write_peer_entry(entry_of(peer), entries + filled * WLP2P_PEER_ENTRY_SIZE);
        ++filled;
    }
    *count = filled;
    return 0;
}

int KSTP2PCreateLink(KSTP2P_HANDLE handle, const uint8_t* peer_entry, uint32_t)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (peer_entry == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    if (a.stage != link_stage::idle) {
        return KSTP2P_ERR_BUSY;
    }
    wlp2p_peer_entry entry = wlp2p_read_peer_entry(peer_entry);
    a.link_peer = entry.device_mac;
    a.air_log.push_back("create-link " + mac_text(entry.device_mac));
    queue_event(a, KSTP2P_NOTIF_CREATE_LINK_START);
    wlp2p_sim_peer* peer = find_peer(a, entry.device_mac);
    if (entry.is_p2p_group != 0) {
        a.local_go = false; // joining an existing group as its client
        start_wps(a);
        return 0;
    }
    a.stage = link_stage::negotiating;
    queue_event(a, KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_START, entry_bytes(entry));
    if (peer == nullptr || peer->behaviour == wlp2p_sim_behaviour::silent) {
        return 0;
    }
    if (peer->behaviour == wlp2p_sim_behaviour::vanish_on_start) {
        a.peers.erase(a.peers.begin() + (peer - a.peers.data()));
        return 0;
    }
    negotiate(a, *peer);
    start_wps(a);
    return 0;
}

int KSTP2PCancelCreateLink(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    int status = 0;
    if (take_failure(a, "KSTP2PCancelCreateLink", &status)) {
        return status;
    }
    if (a.stage != link_stage::idle) {
        a.stage = link_stage::idle;
        queue_event(a, KSTP2P_NOTIF_CREATE_LINK_CANCEL);
    }
    if (a.ap && !a.autonomous) {
        a.ap = false;
        a.associated.clear();
        queue_event(a, KSTP2P_NOTIF_SOFTAP_STOP);
    }
    a.sta = false;
    if (!a.autonomous) {
        link_down(a);
    }
    return 0;
}

int KSTP2PProcessIncomingConnection(KSTP2P_HANDLE handle, uint32_t)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (a.stage != link_stage::awaiting_accept) {
        return KSTP2P_ERR_GENERIC;
    }
    a.air_log.push_back("accept " + mac_text(a.link_peer));
    start_wps(a);
    return 0;
}

int KSTP2PCreateGroup(KSTP2P_HANDLE handle, const char* group_name, int)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    int status = 0;
    if (take_failure(a, "KSTP2PCreateGroup", &status)) {
        return status;
    }
    if (group_name == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    if (a.ap || a.sta) {
        return KSTP2P_ERR_BUSY;
    }
    a.ap = true;
    a.autonomous = true;
    a.go_name = group_name;
    a.go_mac = a.own_mac;
    queue_event(a, KSTP2P_NOTIF_SOFTAP_START);
    queue_event(
        a, KSTP2P_NOTIF_SOFTAP_READY, std::vector<uint8_t>(a.go_name.begin(), a.go_name.end()));
    return 0;
}

int KSTP2PCancelCreateGroup(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (a.ap && a.autonomous) {
        a.ap = false;
        a.autonomous = false;
        a.associated.clear();
        queue_event(a, KSTP2P_NOTIF_SOFTAP_STOP);
        link_down(a);
    }
    return 0;
}

int KSTP2PWaitForDisconnect(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::unique_lock<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    ++a.disconnect_waiters;
    a.changed.notify_all();
    a.changed.wait(hold, [&] { return !a.link_up || !a.open; });
    --a.disconnect_waiters;
    return 0;
}

int KSTP2PConnect(KSTP2P_HANDLE handle, const uint8_t* peer_mac, int)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (peer_mac == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    wlp2p_mac mac = mac_from(peer_mac);
    a.air_log.push_back("invite-request " + mac_text(mac));
    wlp2p_sim_peer* peer = find_peer(a, mac);
    if (peer == nullptr || peer->behaviour != wlp2p_sim_behaviour::answers) {
        return 0;
    }
    wlp2p_invitation answer;
    answer.peer_mac = mac;
    answer.channel = peer->channel;
    answer.group_name = a.go_name;
    answer.status = peer->invitation_status;
    std::vector<uint8_t> bytes(WLP2P_INVITATION_SIZE);
    wlp2p_write_invitation(answer, bytes.data());
    queue_event(a, KSTP2P_NOTIF_P2P_INVITE_RSP, bytes);
    if (answer.status == 0 && a.ap) {
        associate(a, mac);
    }
    return 0;
}

int KSTP2PSendInviteResponse(KSTP2P_HANDLE handle, const uint8_t* invitation, uint8_t status, int)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (invitation == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    wlp2p_invitation record = wlp2p_read_invitation(invitation);
    a.air_log.push_back(
        "invite-response " + mac_text(record.peer_mac) + " " + std::to_string(status));
    return 0;
}

int KSTP2PSendProvisionDiscoveryRequest(
    KSTP2P_HANDLE handle, uint32_t method_bits, int, uint32_t, const uint8_t* peer_mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (peer_mac == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    wlp2p_mac mac = mac_from(peer_mac);
    char bits[16];
    snprintf(bits, sizeof bits, "0x%x", method_bits);
    a.air_log.push_back("pd-request " + mac_text(mac) + " " + bits);
    wlp2p_sim_peer* peer = find_peer(a, mac);
    if (peer == nullptr || peer->behaviour != wlp2p_sim_behaviour::answers) {
        a.provision_pending = true;
        return 0;
    }
    wlp2p_peer_entry entry = entry_of(*peer);
    entry.wps_cfg_methods = method_bits & peer->wps_cfg_methods;
    queue_event(a, KSTP2P_NOTIF_PROVISION_DISCOVERY_RESPONSE, entry_bytes(entry));
    return 0;
}

int KSTP2PSendProvisionDiscoveryResponse(KSTP2P_HANDLE handle, uint32_t method_bits)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    char line[32];
    snprintf(line, sizeof line, "pd-response 0x%x", method_bits);
    a.air_log.push_back(line);
    return 0;
}

int KSTP2PSelectWpsConfigMethod(KSTP2P_HANDLE handle, uint32_t method_bits)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (method_bits != WLP2P_WPS_PUSH_BUTTON && method_bits != WLP2P_WPS_KEYPAD
        && method_bits != WLP2P_WPS_DISPLAY) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.wps_method = method_bits;
    try_wps(a);
    return 0;
}

int KSTP2PSetWPSPin(KSTP2P_HANDLE handle, const char* pin)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (pin == nullptr || std::strlen(pin) > 8) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.wps_pin = pin;
    try_wps(a);
    return 0;
}

int KSTP2PGetWPSPin(KSTP2P_HANDLE handle, char* pin, size_t pin_size)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (pin == nullptr || pin_size <= a.wps_pin.size()) {
        return KSTP2P_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pin, a.wps_pin.c_str(), a.wps_pin.size() + 1);
    return 0;
}

int KSTP2PPushButton(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    a.button_pushed = true;
    a.air_log.push_back("push-button");
    try_wps(a);
    return 0;
}

int KSTP2PCancelWPSRegistrar(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    a.button_pushed = false;
    return 0;
}

int KSTP2PDeauth(KSTP2P_HANDLE handle, const uint8_t* interface_mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (interface_mac == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    wlp2p_mac mac = mac_from(interface_mac);
    a.air_log.push_back("deauth " + mac_text(mac));
    for (const auto& device : a.associated) {
        wlp2p_sim_peer* peer = find_peer(a, device);
        if (peer != nullptr && peer->interface_mac == mac) {
            drop_peer_connections(a, device);
            return 0;
        }
    }
    return KSTP2P_ERR_NOT_FOUND;
}

int KSTP2PGetPeerInfo(
    KSTP2P_HANDLE handle, uint8_t* entries, uint32_t entries_size, uint32_t* count)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (entries == nullptr || count == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    std::vector<wlp2p_mac> members = a.associated;
    if (a.sta) {
        members.assign(1, a.go_mac);
    }
    uint32_t room = entries_size / WLP2P_ASSOC_ENTRY_SIZE;
    uint32_t filled = 0;
    for (const auto& device : members) {
        const wlp2p_sim_peer* peer = find_peer(a, device);
        if (peer == nullptr || filled == room) {
            continue;
        }
        wlp2p_assoc_entry entry;
        entry.capability = peer->capability;
        entry.interface_mac = peer->interface_mac;
        entry.services = peer->services;
        entry.p2p = peer->p2p ? 1 : 0;
        if (peer->p2p) { // a legacy client gives no device information
            entry.name = peer->name.substr(0, 32);
            entry.name_length = static_cast<uint32_t>(entry.name.size());
            entry.device_mac = peer->device_mac;
        }
        wlp2p_write_assoc_entry(entry, entries + filled * WLP2P_ASSOC_ENTRY_SIZE);
        ++filled;
    }
    *count = filled;
    return 0;
}

int KSTP2PIsAP(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return valid(a, handle) && a.ap ? 1 : 0;
}

int KSTP2PIsSTA(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return valid(a, handle) && a.sta ? 1 : 0;
}

int KSTP2PIsConnecting(KSTP2P_HANDLE handle)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return valid(a, handle) && a.stage != link_stage::idle ? 1 : 0;
}

int KSTP2PGetDevAddr(KSTP2P_HANDLE handle, uint8_t* mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (mac == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    std::memcpy(mac, a.own_mac.data(), a.own_mac.size());
    return 0;
}

int KSTP2PGetGODevAddr(KSTP2P_HANDLE handle, uint8_t* mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (mac == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    if (!a.ap && !a.sta) {
        return KSTP2P_ERR_NOT_FOUND;
    }
    std::memcpy(mac, a.go_mac.data(), a.go_mac.size());
    return 0;
}

int KSTP2PGetGOName(KSTP2P_HANDLE handle, char* name, size_t name_size)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (name == nullptr || name_size == 0) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    std::string text = a.ap || a.sta ? a.go_name : std::string();
    size_t length = std::min(text.size(), name_size - 1);
    std::memcpy(name, text.data(), length);
    name[length] = '\0';
    return 0;
}

int KSTP2PGetGOIntent(KSTP2P_HANDLE handle, uint8_t* intent)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (intent == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    *intent = a.intent;
    return 0;
}

int KSTP2PSetGOIntent(KSTP2P_HANDLE handle, uint8_t intent)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (intent > 15) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.intent = intent;
    return 0;
}

int KSTP2PGetOperatingChannel(KSTP2P_HANDLE handle, uint32_t* channel)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (channel == nullptr) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    *channel = a.operating_channel;
    return 0;
}

int KSTP2PSetOperatingChannel(KSTP2P_HANDLE handle, uint32_t channel)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (!valid(a, handle)) {
        return KSTP2P_ERR_BAD_HANDLE;
    }
    if (channel < 1 || channel > 14) {
        return KSTP2P_ERR_BAD_ARGUMENT;
    }
    a.operating_channel = channel;
    return 0;
}

} // extern "C"

// ---- Control side for tests and demos ----

// reach-kept: simulator control for tests
void wlp2p_sim_reset()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.peers.clear();
    a.air_log.clear();
    a.failures.clear();
    a.stage = link_stage::idle;
    a.provision_pending = false;
    a.wps_pin.clear();
    a.button_pushed = false;
}

// reach-kept: simulator control for tests
void wlp2p_sim_set_own_mac(const wlp2p_mac& mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.own_mac = mac;
}

// reach-kept: simulator control for tests
void wlp2p_sim_add_peer(const wlp2p_sim_peer& peer)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (find_peer(a, peer.device_mac) != nullptr) {
        return;
    }
    a.peers.push_back(peer);
    if (a.open && a.discovering) {
        queue_event(a,
            peer.is_group ? KSTP2P_NOTIF_DISCOVER_FOUND_P2P_GROUPS
                          : KSTP2P_NOTIF_DISCOVER_FOUND_PEERS);
    }
}

// reach-kept: simulator control for tests
void wlp2p_sim_peer_provision_request(const wlp2p_mac& device_mac, uint32_t method_bits)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    wlp2p_sim_peer* peer = find_peer(a, device_mac);
    if (peer == nullptr || !a.open) {
        return;
    }
    wlp2p_peer_entry entry = entry_of(*peer);
    entry.wps_cfg_methods = method_bits;
    queue_event(a, KSTP2P_NOTIF_PROVISION_DISCOVERY_REQUEST, entry_bytes(entry));
}

// reach-kept: simulator control for tests
void wlp2p_sim_peer_start_negotiation(const wlp2p_mac& device_mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    wlp2p_sim_peer* peer = find_peer(a, device_mac);
    if (peer == nullptr || !a.open || a.stage != link_stage::idle) {
        return;
    }
    a.link_peer = device_mac;
    queue_event(a, KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_START, entry_bytes(entry_of(*peer)));
    negotiate(a, *peer);
    a.stage = link_stage::awaiting_accept;
}

// reach-kept: simulator control for tests
void wlp2p_sim_peer_invite(const wlp2p_mac& device_mac, const std::string& group_name)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    wlp2p_sim_peer* peer = find_peer(a, device_mac);
    if (peer == nullptr || !a.open) {
        return;
    }
    wlp2p_invitation invitation;
    invitation.peer_mac = device_mac;
    invitation.channel = peer->channel;
    invitation.group_name = group_name;
    std::vector<uint8_t> bytes(WLP2P_INVITATION_SIZE);
    wlp2p_write_invitation(invitation, bytes.data());
    queue_event(a, KSTP2P_NOTIF_P2P_INVITE_REQ, bytes);
}

// reach-kept: simulator control for tests
void wlp2p_sim_peer_join(const wlp2p_mac& device_mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    if (find_peer(a, device_mac) == nullptr || !a.open || !a.ap) {
        return;
    }
    queue_event(a, KSTP2P_NOTIF_WPS_START);
    queue_event(a, KSTP2P_NOTIF_WPS_COMPLETE);
    associate(a, device_mac);
}

// reach-kept: simulator control for tests
void wlp2p_sim_peer_leave(const wlp2p_mac& device_mac)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    drop_peer_connections(a, device_mac);
}

// reach-kept: simulator control for tests
void wlp2p_sim_expire_timers()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    switch (a.stage) {
    case link_stage::negotiating:
        queue_event(a, KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_FAIL);
        queue_event(a, KSTP2P_NOTIF_CREATE_LINK_TIMEOUT);
        break;
    case link_stage::awaiting_accept:
        queue_event(a, KSTP2P_NOTIF_CREATE_LINK_TIMEOUT);
        break;
    case link_stage::wps:
        queue_event(a, KSTP2P_NOTIF_WPS_TIMEOUT);
        queue_event(a, KSTP2P_NOTIF_CREATE_LINK_TIMEOUT);
        break;
    case link_stage::idle:
        break;
    }
    a.stage = link_stage::idle;
    if (a.provision_pending) {
        a.provision_pending = false;
        queue_event(a, KSTP2P_NOTIF_PROVISION_DISCOVERY_TIMEOUT);
    }
}

// reach-kept: simulator control for tests
void wlp2p_sim_fail_next(const std::string& function, int status)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.failures[function] = status;
}

// reach-kept: simulator control for tests
void wlp2p_sim_inject(uint32_t code, const std::vector<uint8_t>& payload)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    queue_event(a, code, payload);
}

// reach-kept: simulator control for tests
void wlp2p_sim_hold_delivery(bool held)
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.held = held;
    a.changed.notify_all();
}

// reach-kept: simulator control for tests
bool wlp2p_sim_wait_idle(int timeout_ms)
{
    air_state& a = air();
    std::unique_lock<std::mutex> hold(a.lock);
    return a.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
        [&] { return a.queue.empty() && !a.delivering; });
}

// reach-kept: simulator control for tests
std::vector<std::string> wlp2p_sim_air_log()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.air_log;
}

// reach-kept: simulator control for tests
void wlp2p_sim_clear_air_log()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    a.air_log.clear();
}

// reach-kept: simulator control for tests
wlp2p_link_config wlp2p_sim_applied_config()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.config;
}

// reach-kept: simulator control for tests
std::string wlp2p_sim_applied_name()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.name;
}

// reach-kept: simulator control for tests
std::vector<std::string> wlp2p_sim_services()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.services;
}

// reach-kept: simulator control for tests
bool wlp2p_sim_discovering()
{
    air_state& a = air();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.discovering;
}

// reach-kept: simulator control for tests
bool wlp2p_sim_wait_disconnect_waiters(int count, int timeout_ms)
{
    air_state& a = air();
    std::unique_lock<std::mutex> hold(a.lock);
    return a.changed.wait_for(
        hold, std::chrono::milliseconds(timeout_ms), [&] { return a.disconnect_waiters >= count; });
}

// reach-kept: simulator control for tests
std::string wlp2p_sim_mac_text(const wlp2p_mac& mac) { return mac_text(mac); }
