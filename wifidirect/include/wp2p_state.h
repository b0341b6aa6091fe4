// The process-wide Wi-Fi Direct session state shared by the layer's modules: the library
// handle, the flags the notifications and the service's calls write, the settings and link
// configuration, and the records kept from notifications and library queries.
#ifndef ZJX_WIFIDIRECT_WP2P_STATE_H
#define ZJX_WIFIDIRECT_WP2P_STATE_H

#include "wlp2p.h"
#include "wlp2p_records.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The service's notification function: one code per event.
typedef void (*wp2p_callback_fn)(uint32_t code);

// The friendly name used while the device name setting is empty.
constexpr const char* WP2P_FRIENDLY_NAME = "KstDevice00";
constexpr size_t WP2P_NAME_MAX = 32;
constexpr size_t WP2P_KEY_MAX = 64;
constexpr size_t WP2P_BACKUP_SLOTS = 5;

// Modes and connection roles as the notifications set them.
enum { WP2P_MODE_NONE = 0, WP2P_MODE_GO = 1, WP2P_MODE_CLIENT = 2, WP2P_MODE_JOIN = 3 };
enum {
    WP2P_ROLE_CLIENT_CALLER = 1,
    WP2P_ROLE_GO_CALLER = 2,
    WP2P_ROLE_CLIENT_PEER = 3,
    WP2P_ROLE_GO_PEER = 4,
};

struct wp2p_backup_slot {
    wlp2p_mac device_mac{};
    std::string name; // empty: the slot is free
};

struct wp2p_state {
    std::atomic<KSTP2P_HANDLE> handle{nullptr};
    std::atomic<int> closing{0};
    std::atomic<int> forced_go{0};
    std::atomic<int> connecting{0};
    std::atomic<int> processing{0};
    std::atomic<int> caller{0};
    std::atomic<int> mode{WP2P_MODE_NONE};
    std::atomic<int> connection_role{0};
    std::atomic<wp2p_callback_fn> callback{nullptr};

    // Serialises scans and link tear-down.
    std::mutex link_mutex;

    // Guards everything below; never held across a library call.
    std::mutex data;
    std::string device_name;
    std::string wpa_key;
    std::string security_type = "wpa2";
    wlp2p_link_config config;

    std::vector<wlp2p_peer_entry> peers; // discovered peers, at most 64
    wlp2p_peer_entry provision_requester;
    wlp2p_peer_entry provision_responder;
    wlp2p_peer_entry negotiating_peer;
    wlp2p_peer_entry requesting_device;
    wlp2p_mac requester_identity{};
    std::array<uint8_t, WLP2P_INVITATION_SIZE> invitation{};
    std::array<uint8_t, WLP2P_INVITATION_SIZE> invitation_response{};

    std::vector<wlp2p_assoc_entry> assoc; // associated peers, at most 5
    std::array<wp2p_backup_slot, WP2P_BACKUP_SLOTS> backup;
};

wp2p_state& wp2p_get_state();

// The session handle, or null after logging "%s: P2P Handle is NULL\n" with `signature`.
KSTP2P_HANDLE wp2p_session_or_log(const char* signature);

// The name given to the library: the device name setting, else the friendly name.
std::string wp2p_effective_name();

// Method codes of the service's interface and the WPS method bits.
uint32_t wp2p_method_bits(int method_code);
int wp2p_method_code(uint32_t method_bits);

// Calls the service's callback when there is one.
void wp2p_call_back(uint32_t code);

#endif
