// Records that cross the P2P library interface, as fixed little-endian byte layouts: the link
// configuration, discovery parameters, discovered-peer entries, invitation records and
// associated-peer entries. Each has a plain in-memory form and a writer/reader pair.
#ifndef ZJX_PLATFORM_WLP2P_RECORDS_H
#define ZJX_PLATFORM_WLP2P_RECORDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using wlp2p_mac = std::array<uint8_t, 6>;

constexpr size_t WLP2P_LINK_CONFIG_SIZE = 308;
constexpr size_t WLP2P_DISCOVER_PARAMS_SIZE = 76;
constexpr size_t WLP2P_PEER_ENTRY_SIZE = 4196;
constexpr size_t WLP2P_INVITATION_SIZE = 108;
constexpr size_t WLP2P_ASSOC_ENTRY_SIZE = 72;
constexpr size_t WLP2P_MAX_PEERS = 64;
constexpr size_t WLP2P_MAX_ASSOC = 5;

// WPS configuration method bits of Wi-Fi Simple Configuration.
constexpr uint32_t WLP2P_WPS_DISPLAY = 0x0008;
constexpr uint32_t WLP2P_WPS_PUSH_BUTTON = 0x0080;
constexpr uint32_t WLP2P_WPS_KEYPAD = 0x0100;

struct wlp2p_link_config {
    uint32_t channel = 0;
    uint32_t encryption = 0;
    uint32_t authentication = 0;
    std::string keyWPA; // at most 64 characters
    std::array<std::array<uint8_t, 32>, 4> wepKeys{};
    uint32_t wepKeyIndex = 0;
    uint32_t dhcpOption = 0;    // DHCPConfig.DHCPOption
    uint8_t dhcpStartingIp = 0; // DHCPConfig.starting_ip, last address byte
    uint8_t dhcpEndingIp = 0;   // DHCPConfig.ending_ip
    uint32_t wpsEnable = 0;     // WPSConfig.*
    uint32_t wpsConfigMethods = 0;
    std::string wpsPin; // at most 8 characters
    uint32_t wpsPinMode = 0;
    uint32_t wpsIsButtonPushed = 0;
    uint32_t ip_addr = 0;
    uint32_t netmask = 0;
    uint32_t allow11b = 0;
    uint32_t enableWMM = 0;
    uint32_t enableWMM_PS = 0;
    uint32_t maxClients = 0;
    uint32_t hideSSID = 0;
    uint8_t grp_owner_intent = 0;
    uint8_t grp_owner_extra[2] = {0, 0}; // the two bytes after the intent
    uint32_t wantPersistentGroup = 0;
    uint32_t sameIntDevAddrs = 0;
    uint32_t enableManagedDevice = 0;
    uint32_t disableP2P = 0;
};

struct wlp2p_discover_params {
    uint32_t duration = 0;   // byte 0
    std::string device_name; // byte 8, at most 32 characters; its length at byte 40
    uint32_t social = 0;     // byte 48
};

struct wlp2p_peer_entry {
    uint32_t length = 0;
    uint32_t capability = 0;
    std::string name; // at most 32 characters
    uint32_t name_length = 0;
    wlp2p_mac device_mac{};
    uint32_t channel = 0;
    uint32_t services = 0;
    uint32_t is_p2p_group = 0;
    wlp2p_mac interface_mac{};
    uint32_t is_persistent_go = 0;
    uint32_t wps_device_pwd_id = 0;
    uint32_t wps_cfg_methods = 0;
    std::string service_response; // at most 4107 characters
};

struct wlp2p_invitation {
    wlp2p_mac peer_mac{};   // bytes 0-5
    uint32_t channel = 0;   // byte 8
    std::string group_name; // byte 24, at most 32 characters
    uint8_t status = 0;     // byte 73
};

struct wlp2p_assoc_entry {
    uint32_t capability = 0;   // byte 4
    uint32_t name_length = 0;  // byte 8
    std::string name;          // byte 12, at most 32 characters
    wlp2p_mac interface_mac{}; // byte 44
    wlp2p_mac device_mac{};    // byte 50
    uint32_t services = 0;     // byte 56
    uint32_t p2p = 0;          // byte 60: 0 for a legacy client
};

// Writers fill exactly the record's size; readers take exactly that many bytes.
void wlp2p_write_link_config(const wlp2p_link_config& config, uint8_t* out);
wlp2p_link_config wlp2p_read_link_config(const uint8_t* in);
void wlp2p_write_discover_params(const wlp2p_discover_params& params, uint8_t* out);
wlp2p_discover_params wlp2p_read_discover_params(const uint8_t* in);
void wlp2p_write_peer_entry(const wlp2p_peer_entry& entry, uint8_t* out);
wlp2p_peer_entry wlp2p_read_peer_entry(const uint8_t* in);
void wlp2p_write_invitation(const wlp2p_invitation& invitation, uint8_t* out);
wlp2p_invitation wlp2p_read_invitation(const uint8_t* in);
void wlp2p_write_assoc_entry(const wlp2p_assoc_entry& entry, uint8_t* out);
wlp2p_assoc_entry wlp2p_read_assoc_entry(const uint8_t* in);

#endif
