// Links, groups, WPS, provision discovery and invitations: the service's requests that make
// or break a connection with a peer. Outcomes arrive as notifications (wp2p_notify).
#ifndef ZJX_WIFIDIRECT_WP2P_LINK_H
#define ZJX_WIFIDIRECT_WP2P_LINK_H

#include <utils/String8.h>

int wp2p_zrv_create_link(const android::String8& mac);
int wp2p_zrv_disconnect_link();
// A null or empty name uses the friendly name.
int wp2p_create_group(const char* name);
int wp2p_zrv_set_force_go_mode();
int wp2p_zrv_cancel_go_mode();
android::String8 wp2p_get_forcedGOName();
android::String8 wp2p_zrv_get_GO_dev_address();

int wp2p_zrv_set_wpsConfigMethods(int method_code);
int wp2p_zrv_set_wpsPinMode(int flag);
int wp2p_zrv_set_wpsPin(const android::String8& pin);
android::String8 wp2p_zrv_get_wpsPin();
android::String8 wp2p_zrv_generatePinCode();
int wp2p_zrv_pushButton();
int wp2p_zrv_cancelWps();

int wp2p_zrv_provision_request(const android::String8& mac, int method_code);
int wp2p_zrv_provision_response(int method_code);
android::String8 wp2p_zrv_get_connecting_wps_ssid();
android::String8 wp2p_zrv_get_connecting_wps_macaddress();
int wp2p_zrv_get_connecting_wps_cfg_methods();

int wp2p_zrv_send_inviteRequest(const android::String8& mac);
int wp2p_zrv_send_inviteResponse(int status);
android::String8 wp2p_zrv_get_invitingRequester_macaddress();
android::String8 wp2p_zrv_get_anotherDevice_macaddress();

void setProcessingFlag(int flag);
void setConnectingFlag(int flag);

// The WPS checksum digit of Wi-Fi Simple Configuration for a seven-digit number.
unsigned wp2p_wps_checksum(unsigned seven_digits);

#endif
