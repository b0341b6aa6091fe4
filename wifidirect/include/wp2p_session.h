// The Wi-Fi Direct session on "wlan0": open and close, the service's callback, the link
// configuration with its defaults and security profiles, the device name and key settings,
// and the library's queries and setters.
#ifndef ZJX_WIFIDIRECT_WP2P_SESSION_H
#define ZJX_WIFIDIRECT_WP2P_SESSION_H

#include <zjx/base/export.h>
#include "wp2p_state.h"

#include <utils/String8.h>

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_open();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_close();
ZJX_EXPORT void wp2p_set_callback(wp2p_callback_fn callback);

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_default_config();
// Fills the configuration from the stored security profile ("wpa2" or "open"); the second
// form stores the profile name first. An unknown name logs and leaves the record alone (-1).
[[nodiscard]] ZJX_EXPORT int wp2p_set_sec_type();
[[nodiscard]] ZJX_EXPORT int wp2p_set_sec_type(const android::String8& security_type);
[[nodiscard]] ZJX_EXPORT int wp2p_set_link_config(int disable);
ZJX_EXPORT wlp2p_link_config wp2p_get_link_config();
ZJX_EXPORT wlp2p_link_config p2papp_get_link_config();

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_ssid(const android::String8& ssid);
ZJX_EXPORT android::String8 wp2p_zrv_get_ssid();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_wpakey(const android::String8& key);
ZJX_EXPORT android::String8 wp2p_zrv_get_wpakey();

ZJX_EXPORT int wp2p_zrv_get_mode();
ZJX_EXPORT int wp2p_zrv_get_connection_type();
ZJX_EXPORT int wp2p_zrv_is_connecting();
ZJX_EXPORT android::String8 wp2p_zrv_getDevAddr();
ZJX_EXPORT int wp2p_zrv_get_operatingChanel();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_operatingChanel(int channel);
ZJX_EXPORT int wp2p_zrv_get_grpOwnerIntent();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_grpOwnerIntent(int intent);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_ip_configured(int configured);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_ifs_enabled(int enabled);
ZJX_EXPORT void print_config();

#endif
