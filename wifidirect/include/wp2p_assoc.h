// Peers associated with this phone's group, and the small backup list that remembers their
// names for entries the library reports without one.
#ifndef ZJX_WIFIDIRECT_WP2P_ASSOC_H
#define ZJX_WIFIDIRECT_WP2P_ASSOC_H

#include <zjx/base/export.h>
#include <utils/String8.h>

// Refreshes the associated-peer table from the library.
void wp2p_get_assoc_results();
ZJX_EXPORT int wp2p_zrv_get_assoc_count();
ZJX_EXPORT android::String8 wp2p_zrv_get_assoc_addr(int index);
ZJX_EXPORT android::String8 wp2p_zrv_get_assoc_name(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_assoc_services(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_get_assoc_capability(const android::String8& mac);
ZJX_EXPORT int wp2p_zrv_getAssocListIndex(const android::String8& mac);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_deauth(const android::String8& mac);

// Frees the first remembered name whose peer is no longer associated.
ZJX_EXPORT void wp2p_zrv_checkBackupList();
void wp2p_clear_backup_list();

#endif
