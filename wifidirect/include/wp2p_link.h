// Links, groups, WPS, provision discovery and invitations: the service's requests that make
// or break a connection with a peer. Outcomes arrive as notifications (wp2p_notify).
#ifndef ZJX_WIFIDIRECT_WP2P_LINK_H
#define ZJX_WIFIDIRECT_WP2P_LINK_H

#include <zjx/base/export.h>
#include <utils/String8.h>

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_create_link(const android::String8& mac);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_disconnect_link();
// A null or empty name uses the friendly name.
[[nodiscard]] ZJX_EXPORT int wp2p_create_group(const char* name);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_force_go_mode();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_cancel_go_mode();
ZJX_EXPORT android::String8 wp2p_get_forcedGOName();
ZJX_EXPORT android::String8 wp2p_zrv_get_GO_dev_address();

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_wpsConfigMethods(int method_code);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_wpsPinMode(int flag);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_set_wpsPin(const android::String8& pin);
ZJX_EXPORT android::String8 wp2p_zrv_get_wpsPin();
ZJX_EXPORT android::String8 wp2p_zrv_generatePinCode();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_pushButton();
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_cancelWps();

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_provision_request(
    const android::String8& mac, int method_code);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_provision_response(int method_code);
ZJX_EXPORT android::String8 wp2p_zrv_get_connecting_wps_ssid();
ZJX_EXPORT android::String8 wp2p_zrv_get_connecting_wps_macaddress();
ZJX_EXPORT int wp2p_zrv_get_connecting_wps_cfg_methods();

[[nodiscard]] ZJX_EXPORT int wp2p_zrv_send_inviteRequest(const android::String8& mac);
[[nodiscard]] ZJX_EXPORT int wp2p_zrv_send_inviteResponse(int status);
ZJX_EXPORT android::String8 wp2p_zrv_get_invitingRequester_macaddress();
ZJX_EXPORT android::String8 wp2p_zrv_get_anotherDevice_macaddress();

ZJX_EXPORT void setProcessingFlag(int flag);
ZJX_EXPORT void setConnectingFlag(int flag);

// The WPS checksum digit of Wi-Fi Simple Configuration for a seven-digit number.
unsigned wp2p_wps_checksum(unsigned seven_digits);

#endif
