// The Wi-Fi chip maker's P2P library interface (libwlp2p) as this system calls it: session,
// configuration, discovery, links, groups, WPS, invitations and associated peers. Results are
// status codes (0 success); events arrive on the library's own thread as notifications.
#ifndef ZJX_PLATFORM_WLP2P_H
#define ZJX_PLATFORM_WLP2P_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* KSTP2P_HANDLE;

// One event of the library: its code (KSTP2P_NOTIF_*) and the record that goes with it
// (a discovered-peer entry, an invitation record, a group name), valid during the call only.
typedef void (*KSTP2P_NOTIFICATION_FN)(
    void* context, uint32_t code, const uint8_t* payload, uint32_t payload_size);

// Status codes besides 0.
enum {
    KSTP2P_ERR_GENERIC = -1,
    KSTP2P_ERR_NOT_INITIALIZED = -2,
    KSTP2P_ERR_BAD_HANDLE = -3,
    KSTP2P_ERR_BAD_ARGUMENT = -4,
    KSTP2P_ERR_BUSY = -5,
    KSTP2P_ERR_NOT_FOUND = -6,
    KSTP2P_ERR_BUFFER_TOO_SMALL = -7,
};

// Notification codes. The mask given at registration selects them by their leading hex digit:
// bit n-1 for codes 0xn000-0xnFFF.
enum {
    KSTP2P_NOTIF_DISCOVER_START_80211_SCAN = 0x1001,
    KSTP2P_NOTIF_DISCOVER_START_SEARCH_LISTEN = 0x1002,
    KSTP2P_NOTIF_DISCOVER_FOUND_P2P_GROUPS = 0x1004,
    KSTP2P_NOTIF_DISCOVER_FOUND_PEERS = 0x1005,
    KSTP2P_NOTIF_DISCOVER_CANCEL = 0x1006,
    KSTP2P_NOTIF_DISCOVER_FAIL = 0x1007,
    KSTP2P_NOTIF_DISCOVER_COMPLETE = 0x1008,
    KSTP2P_NOTIF_DISCOVER_SUSPENDED = 0x1009,
    KSTP2P_NOTIF_DISCOVER_RESUMED = 0x100A,
    KSTP2P_NOTIF_DISCOVER_START_LISTEN_ONLY = 0x100B,
    KSTP2P_NOTIF_PROVISION_DISCOVERY_REQUEST = 0x2101,
    KSTP2P_NOTIF_PROVISION_DISCOVERY_RESPONSE = 0x2102,
    KSTP2P_NOTIF_PROVISION_DISCOVERY_TIMEOUT = 0x2103,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_START = 0x2201,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_AP_ACK = 0x2202,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_STA_ACK = 0x2203,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_COMPLETE = 0x2204,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_FAIL = 0x2205,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_INFO_UNAVAIL = 0x2207,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_FAIL_INTENT = 0x2208,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_NO_PROV_INFO = 0x2209,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_ALREADY_CONNECTED = 0x220A,
    KSTP2P_NOTIF_GROUP_OWNER_NEGOTIATION_ENABLE_INTERFACE = 0x220B,
    KSTP2P_NOTIF_P2P_INVITE_REQ = 0x2301,
    KSTP2P_NOTIF_P2P_INVITE_RSP = 0x2302,
    KSTP2P_NOTIF_P2P_PRESENCE_REQ = 0x2401,
    KSTP2P_NOTIF_P2P_PRESENCE_RSP = 0x2402,
    KSTP2P_NOTIF_DEV_DISCOVERABILITY_REQ = 0x2501,
    KSTP2P_NOTIF_GO_DISCOVERABILITY_REQ = 0x2502,
    KSTP2P_NOTIF_DEV_DISCOVERABILITY_RSP = 0x2503,
    KSTP2P_NOTIF_CREATE_LINK_START = 0x3001,
    KSTP2P_NOTIF_CREATE_LINK_CANCEL = 0x3002,
    KSTP2P_NOTIF_CREATE_LINK_TIMEOUT = 0x3003,
    KSTP2P_NOTIF_CREATE_LINK_AUTH_FAIL = 0x3004,
    KSTP2P_NOTIF_CREATE_LINK_FAIL = 0x3005,
    KSTP2P_NOTIF_CREATE_LINK_IP_CONFIG = 0x3006,
    KSTP2P_NOTIF_SOFTAP_START = 0x3007,
    KSTP2P_NOTIF_SOFTAP_READY = 0x3008,
    KSTP2P_NOTIF_SOFTAP_STOP = 0x3009,
    KSTP2P_NOTIF_SOFTAP_FAIL = 0x300A,
    KSTP2P_NOTIF_DHCP_START = 0x300B,
    KSTP2P_NOTIF_DHCP_STOP = 0x300C,
    KSTP2P_NOTIF_CREATE_LINK_COMPLETE = 0x300D,
    KSTP2P_NOTIF_SOFTAP_STA_ASSOC = 0x300E,
    KSTP2P_NOTIF_SOFTAP_STA_DISASSOC = 0x300F,
    KSTP2P_NOTIF_WPS_START = 0x4001,
    KSTP2P_NOTIF_WPS_STATUS_SCANNING = 0x4002,
    KSTP2P_NOTIF_WPS_STATUS_SCANNING_OVER = 0x4003,
    KSTP2P_NOTIF_WPS_STATUS_ASSOCIATING = 0x4004,
    KSTP2P_NOTIF_WPS_STATUS_ASSOCIATED = 0x4005,
    KSTP2P_NOTIF_WPS_STATUS_WPS_MSG_EXCHANGE = 0x4006,
    KSTP2P_NOTIF_WPS_STATUS_DISCONNECTING = 0x4007,
    KSTP2P_NOTIF_WPS_COMPLETE = 0x4008,
    KSTP2P_NOTIF_WPS_FAIL = 0x4009,
    KSTP2P_NOTIF_WPS_WRONG_PIN = 0x400A,
    KSTP2P_NOTIF_WPS_TIMEOUT = 0x400B,
    KSTP2P_NOTIF_WPS_SESSION_OVERLAP = 0x400C,
    KSTP2P_NOTIF_WPS_PROTOCOL_FAIL = 0x400D,
    KSTP2P_NOTIF_SVC_RESP_RECEIVED = 0x5001,
    KSTP2P_NOTIF_SVC_REQ_RECEIVED = 0x5002,
    KSTP2P_NOTIF_SVC_COMEBACK_RESP_RECEIVED = 0x5004,
    KSTP2P_NOTIF_SVC_COMEBACK_REQ_RECEIVED = 0x5005,
    KSTP2P_NOTIF_PRIMARY_IF_DISCONNECTED = 0x6001,
};

// Service discovery protocols of KSTP2PRegService.
enum { KSTP2P_SVC_BONJOUR = 1, KSTP2P_SVC_UPNP = 2 };

// Library start and stop; the notification function is process-wide.
int KSTP2PInitialize(int enable, int reserved);
int KSTP2PUninitialize(KSTP2P_HANDLE handle);
int KSTP2PRegisterNotification(
    uint32_t mask, KSTP2P_NOTIFICATION_FN callback, void* context, int reserved);
int KSTP2PUnRegisterNotification(KSTP2P_HANDLE handle);

// Session on the device and primary interfaces (both "wlan0" on the phone); 0 on failure.
KSTP2P_HANDLE KSTP2POpen(const char* device_interface, const char* primary_interface);
int KSTP2PClose(KSTP2P_HANDLE handle);

// Configuration: a serialised link configuration (wlp2p_records.h) and the device name.
int KSTP2PSetLinkConfig(
    KSTP2P_HANDLE handle, const uint8_t* config, size_t config_size, const char* device_name);
int KSTP2PSetExternalInterfaceSetting(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnablePersistent(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnableIntraBss(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnableConcurrent(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnableInvitation(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnableServiceDiscovery(KSTP2P_HANDLE handle, int enable);
int KSTP2PEnableClientDiscovery(KSTP2P_HANDLE handle, int enable);
int p2papi_enable_pbc_overlap(KSTP2P_HANDLE handle, int enable);
int KSTP2PRegService(KSTP2P_HANDLE handle, int reserved, int protocol, const uint8_t* query,
    uint32_t query_size, const uint8_t* response, uint32_t response_size);

// Discovery in the background; results are serialised discovered-peer entries.
int KSTP2PDiscover(KSTP2P_HANDLE handle, const uint8_t* parameters, size_t parameters_size);
int KSTP2PCancelDiscover(KSTP2P_HANDLE handle);
int KSTP2PIsDiscovering(KSTP2P_HANDLE handle);
int KSTP2PGetDiscoverResult(
    KSTP2P_HANDLE handle, int reserved, uint8_t* entries, uint32_t entries_size, uint32_t* count);

// Links and groups; outcomes arrive as notifications.
int KSTP2PCreateLink(KSTP2P_HANDLE handle, const uint8_t* peer_entry, uint32_t timeout_seconds);
int KSTP2PCancelCreateLink(KSTP2P_HANDLE handle);
int KSTP2PProcessIncomingConnection(KSTP2P_HANDLE handle, uint32_t timeout_seconds);
int KSTP2PCreateGroup(KSTP2P_HANDLE handle, const char* group_name, int autonomous);
int KSTP2PCancelCreateGroup(KSTP2P_HANDLE handle);
int KSTP2PWaitForDisconnect(KSTP2P_HANDLE handle);

// Invitations and provision discovery.
int KSTP2PConnect(KSTP2P_HANDLE handle, const uint8_t* peer_mac, int reserved);
int KSTP2PSendInviteResponse(
    KSTP2P_HANDLE handle, const uint8_t* invitation, uint8_t status, int reserved);
int KSTP2PSendProvisionDiscoveryRequest(KSTP2P_HANDLE handle, uint32_t method_bits, int is_group,
    uint32_t channel, const uint8_t* peer_mac);
int KSTP2PSendProvisionDiscoveryResponse(KSTP2P_HANDLE handle, uint32_t method_bits);

// WPS.
int KSTP2PSelectWpsConfigMethod(KSTP2P_HANDLE handle, uint32_t method_bits);
int KSTP2PSetWPSPin(KSTP2P_HANDLE handle, const char* pin);
int KSTP2PGetWPSPin(KSTP2P_HANDLE handle, char* pin, size_t pin_size);
int KSTP2PPushButton(KSTP2P_HANDLE handle);
int KSTP2PCancelWPSRegistrar(KSTP2P_HANDLE handle);

// Associated peers of this device's group (serialised associated-peer entries).
int KSTP2PDeauth(KSTP2P_HANDLE handle, const uint8_t* interface_mac);
int KSTP2PGetPeerInfo(
    KSTP2P_HANDLE handle, uint8_t* entries, uint32_t entries_size, uint32_t* count);

// Queries and setters.
int KSTP2PIsAP(KSTP2P_HANDLE handle);
int KSTP2PIsSTA(KSTP2P_HANDLE handle);
int KSTP2PIsConnecting(KSTP2P_HANDLE handle);
int KSTP2PGetDevAddr(KSTP2P_HANDLE handle, uint8_t* mac);
int KSTP2PGetGODevAddr(KSTP2P_HANDLE handle, uint8_t* mac);
int KSTP2PGetGOName(KSTP2P_HANDLE handle, char* name, size_t name_size);
int KSTP2PGetGOIntent(KSTP2P_HANDLE handle, uint8_t* intent);
int KSTP2PSetGOIntent(KSTP2P_HANDLE handle, uint8_t intent);
int KSTP2PGetOperatingChannel(KSTP2P_HANDLE handle, uint32_t* channel);
int KSTP2PSetOperatingChannel(KSTP2P_HANDLE handle, uint32_t channel);
int KSTP2PSetIPConfigured(KSTP2P_HANDLE handle, int configured);
int KSTP2PSetInterfaceEanbled(KSTP2P_HANDLE handle, int enabled);

} // extern "C"

#endif
