// The Wi-Fi Direct session on "wlan0": open and close, the service's callback, the link
// configuration with its defaults and security profiles, the device name and key settings,
// and the library's queries and setters.
#ifndef ZJX_WIFIDIRECT_WP2P_SESSION_H
#define ZJX_WIFIDIRECT_WP2P_SESSION_H

#include "wp2p_state.h"

#include <utils/String8.h>

int wp2p_zrv_open();
int wp2p_zrv_close();
void wp2p_set_callback(wp2p_callback_fn callback);

int wp2p_zrv_set_default_config();
// Fills the configuration from the stored security profile ("wpa2" or "open"); the second
// form stores the profile name first. An unknown name logs and leaves the record alone (-1).
int wp2p_set_sec_type();
int wp2p_set_sec_type(const android::String8& security_type);
int wp2p_set_link_config(int disable);
wlp2p_link_config wp2p_get_link_config();
wlp2p_link_config p2papp_get_link_config();

int wp2p_zrv_set_ssid(const android::String8& ssid);
android::String8 wp2p_zrv_get_ssid();
int wp2p_zrv_set_wpakey(const android::String8& key);
android::String8 wp2p_zrv_get_wpakey();

int wp2p_zrv_get_mode();
int wp2p_zrv_get_connection_type();
int wp2p_zrv_is_connecting();
android::String8 wp2p_zrv_getDevAddr();
int wp2p_zrv_get_operatingChanel();
int wp2p_zrv_set_operatingChanel(int channel);
int wp2p_zrv_get_grpOwnerIntent();
int wp2p_zrv_set_grpOwnerIntent(int intent);
int wp2p_zrv_set_ip_configured(int configured);
int wp2p_zrv_set_ifs_enabled(int enabled);
void print_config();

#endif
