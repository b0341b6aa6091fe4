// Peer discovery: scans in the background, the discovered-peer table fetched on the library's
// notifications, and the service's queries on it by index or by device MAC text.
#ifndef ZJX_WIFIDIRECT_WP2P_DISCOVERY_H
#define ZJX_WIFIDIRECT_WP2P_DISCOVERY_H

#include <zjx/base/export.h>
#include "wlp2p_records.h"

#include <utils/String8.h>

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_scan(int n);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_start_scan();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_stop_scan();

// Refreshes the discovered-peer table from the library (on discovery notifications).
void wp2p_get_discover_results();

ZJX_EXPORT int wp2p_zrv_get_peer_count();
ZJX_EXPORT android::String8 wp2p_zrv_get_peer_dev_addr(int index);
ZJX_EXPORT android::String8 wp2p_zrv_get_peer_ifs_addr(int index);
ZJX_EXPORT int wp2p_zrv_IsP2pGroup(int index);

ZJX_EXPORT int wp2p_zrv_getDiscoveryListIndex(const android::String8& mac);
ZJX_EXPORT android::String8 wp2p_zrv_get_peer_name(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_peer_channel(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_peer_services(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_peer_is_persistent_go(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_peer_wps_cfg_methods(const android::String8& mac);

// The discovered peer with this device MAC (false after logging when there is none).
[[nodiscard]] bool wp2p_find_discovered_peer(const wlp2p_mac& mac, wlp2p_peer_entry* entry);

// A peer entry's name cut to its name length.
android::String8 wp2p_peer_name(const wlp2p_peer_entry& entry);

#endif
