// Notification dispatch: the one function the P2P library calls for every event. It updates
// the session's flags and records, takes the decisions the layer makes alone, and forwards
// events to the service's callback, adding the layer's own codes.
#ifndef ZJX_WIFIDIRECT_WP2P_NOTIFY_H
#define ZJX_WIFIDIRECT_WP2P_NOTIFY_H

#include <cstdint>

// Codes of the layer's own.
constexpr uint32_t WP2P_PEER_DISCONNECTED = 0x9001;
constexpr uint32_t WP2P_PROVISION_NO_METHOD = 0x9002;
constexpr uint32_t WP2P_INVITATION_FAILED = 0x9003;

void wp2p_notif_cb(void* context, uint32_t code, const uint8_t* payload, uint32_t payload_size);

// 1 starts the client keep-alive thread (ten seconds, then it ends); other values nothing.
void wp2p_start_conn_thread(int kind);

#endif
