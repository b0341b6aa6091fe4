// MAC address texts of the layer's interface: "%02x:%02x:%02x:%02x:%02x:%02x" out, exactly
// 17 characters with colons at 2, 5, 8, 11 and 14 in (hex digits of either case).
#ifndef ZJX_WIFIDIRECT_WP2P_MAC_H
#define ZJX_WIFIDIRECT_WP2P_MAC_H

#include "wlp2p_records.h"

#include <utils/String8.h>

// A text that is no MAC address logs "invalid mac address\n" and gives the all-zero address.
wlp2p_mac wp2p_mac_parse(const char* text);
android::String8 wp2p_mac_text(const wlp2p_mac& mac);
android::String8 wp2p_mac_text(const uint8_t* mac);

#endif
