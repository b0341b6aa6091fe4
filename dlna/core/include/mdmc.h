// The controller core: the UPnP control point's start and stop, discovery, leaving devices,
// the periodic device check, actions sent for commands with their answers carried back,
// device selection with event subscriptions, service descriptions and events; and the command
// handlers of the dispatch table that drive it on task "MBMW_DMC".
#ifndef ZJX_DLNA_MDMC_H
#define ZJX_DLNA_MDMC_H

#include "dmc_msgsys.h"
#include "upnpcp.h"

#include <sys/socket.h>

#include <cstdint>

// Message ids shared with the application.
enum {
    DMC_StartApplication = 640,
    DMC_StopApplication = 641,
    DMC_StartController = 642,
    DMC_StopController = 643,
    DMC_GetStatus = 644,
    DMC_SelectDevice = 645,
    DMC_GetServiceDesc = 646,
    DMC_GetProtocolInfo = 647,
    DMC_GetSearchCapabilities = 652,
    DMC_GetSortCapabilities = 653,
    DMC_GetSystemUpdateID = 656,
    DMC_Browse = 658,
    DMC_Search = 659,
    DMC_SetAVTransportURI = 677,
    DMC_GetMediaInfo = 679,
    DMC_GetTransportInfo = 681,
    DMC_GetPositionInfo = 682,
    DMC_GetDeviceCapabilities = 683,
    DMC_GetTransportSettings = 684,
    DMC_MediaStop = 685,
    DMC_MediaPlay = 686,
    DMC_MediaPause = 687,
    DMC_MediaSeek = 689,
    DMC_NextMediaPlay = 690,
    DMC_PrevMediaPlay = 691,
    DMC_Next = 692,
    DMC_Previous = 693,
    DMC_MediaFastForward = 694,
    DMC_MediaRewind = 695,
    DMC_SetPlayMode = 696,
    DMC_ListPresets = 702,
    DMC_SelectPreset = 703,
    DMC_GetMute = 728,
    DMC_SetMute = 729,
    DMC_GetVolume = 730,
    DMC_SetVolume = 731,
    DMC_DeviceSearch = 759,
    DMC_DeviceDiscovery = 760,
    DMC_DeviceLeave = 761,
    DMC_EventNotify = 763,
    DMC_Subscribe = 764,
    DMC_ActionComplete = 765,
    DMC_TimeoutCheck = 766,
    DMC_AddDevice = 767,
    DMC_UpdateDevice = 771,
    DMC_RemoveDevice = 772,
    DMC_UpdateServiceState = 773,
    DMC_UpdateServiceDesc = 775,
    DMC_SearchTimeOut = 776,
    DMC_GetResourcePath = 779,
    DMC_GetResourceInfo = 780,
};

enum {
    MDMC_STATE_STOPPED = 0,
    MDMC_STATE_STARTING = 1,
    MDMC_STATE_SEARCHING = 3,
    MDMC_STATE_SEARCHED = 4,
    MDMC_STATE_STOPPING = 6,
};

constexpr int MDMC_DEFAULT_PORT = 49162;
constexpr int MDMC_DEVICE_PERIOD_MS = 30000;

// The high byte of the application type decides roles: 5 and 7 serve the phone's own content
// to renderers only, 6 and 7 use the built-in service tables.
inline int mdmc_app_high_byte(int application_type) { return (application_type >> 8) & 0xFF; }

struct mdmc_control_point {
    uint8_t signature[8];
    int client;
    int reserved;
    upnpcp_device_list devices;
    upnpcp_device_list progress;
};

struct mdmc_discovery_info {
    int error;
    int expires;
    char* udn;
    char* device_type;
    char* service_type;
    char* service_version;
    char* location;
    char* os;
    char* date;
    char* ext;
    sockaddr_storage destination;
    IXML_Document* description;
};

struct mdmc_add_device_info {
    IXML_Document* description;
    char* udn;
    char* location;
    int expires;
};

struct mdmc_completion_info {
    int error;
    char* control_url;
    IXML_Document* request;
    IXML_Document* result;
};

struct mdmc_event_info {
    int key;
    IXML_Document* variables;
    char* sid;
};

struct mdmc_subscribe_info {
    int reserved;
    int timeout;
    char* sid;
    char* publisher;
};

struct mdmc_select_request {
    char* udn;
    int device_type;
    int subscribe;
};

struct mdmc_select_result {
    char* udn;
    int error;
    int subscribe;
};

struct mdmc_search_request {
    char* target;
    int device_type;
    int service_bit;
    int refresh;
    uint32_t address; // IPv4, network order; 0 for none
};

struct mdmc_url_request {
    char* udn;
    char* url;
};

struct mcp_serviceaction_t {
    int nActionType;
    int nStateValueType;
    int nAllowedMinimum;
    int nAllowedMaximum;
    int nStep;
};

struct mdmc_service_desc_noti {
    char* udn;
    int type;
    int count;
    mcp_serviceaction_t* actions;
};

struct mdmc_remove_noti {
    char* udn;
};

// ---- start, stop, state ---------------------------------------------------------------------
[[nodiscard]] int mdmc_init(uint32_t address, int shared, int* port);
using mdmc_answer_fn = int (*)(int result);
[[nodiscard]] int mdmc_final(mdmc_answer_fn answer, int shared);
[[nodiscard]] int mdmc_get_state();
[[nodiscard]] int mdmc_set_state(int state);
[[nodiscard]] int mdmc_lock();
int mdmc_unlock();
[[nodiscard]] int mdmc_device_search(const mdmc_search_request* request);
[[nodiscard]] int mdmc_change_ip_address(uint32_t address);

// ---- library callbacks and task processing --------------------------------------------------
[[nodiscard]] int mdmc_event_cback(Upnp_EventType type, const void* event, void* cookie);
[[nodiscard]] int mdmc_discovery_process_on_thread(const void* event, void* cookie);
[[nodiscard]] int mdmc_discovery_process(mdmc_discovery_info* info, uintptr_t cookie);
[[nodiscard]] int mdmc_discovery_add_device(
    IXML_Document* description, const char* location, int expires);
[[nodiscard]] int mdmc_discovery_add_device_process(mdmc_add_device_info* info);
[[nodiscard]] int mdmc_device_check_valid(const upnpcp_device* device);
[[nodiscard]] int mdmc_device_make_update(const upnpcp_device* device, upnpcp_device_info** out);
[[nodiscard]] int mdmc_leave(const void* event, void* cookie);
[[nodiscard]] int mdmc_send_leave_message(upnpcp_device* device);
[[nodiscard]] int mdmc_leave_process(mdmc_discovery_info* info, uintptr_t cookie);
void mdmc_timer_loop();
// The controller's dispatch table (dmc_handlers.cpp); the adaptation layer binds it into the
// message system when the system resources are set up.
extern dmc_main_table dmcTable;
[[nodiscard]] int mdmc_verify_timeout_process(int period);
[[nodiscard]] int mdmc_notification_cb(uint32_t id, void* payload, int size);
[[nodiscard]] int mdmc_search_timeout_received();
int mdmc_discovery_info_free(mdmc_discovery_info* info);
[[nodiscard]] int mdmc_discovery_embedded_device_process(
    IXML_Document* description, const char* location, int expires);
[[nodiscard]] int mdmc_init_lock(mbmw_sema_t** lock, const char* name);
int mdmc_deinit_lock(mbmw_sema_t* lock);
// Entries nothing in the library calls.
[[nodiscard]] int mdmc_discovery();
[[nodiscard]] int mdmc_discovery_noti_new_device(const char* udn);
[[nodiscard]] int mdmc_leave_process_on_thread(const void* event, void* cookie);
[[nodiscard]] int mdmc_control_get_download_info(
    const char* udn, const char* object, const char* url, char* out, int size);

// ---- actions --------------------------------------------------------------------------------
[[nodiscard]] int mdmc_control_action(int bit, int index, void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_protocolinfo(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_search_capabilities(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_sort_capabilities(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_system_udateid(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_browse(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_search(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_seturi(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_mediainfo(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_transportinfo(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_positioninfo(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_devicecapabilities(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_transportsettings(void* request, uint32_t handle);
int mdmc_control_stop(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_play(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_pause(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_seek(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_next(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_prev(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_set_playmode(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_list_presets(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_select_preset(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_mute(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_set_mute(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_get_volume(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_set_volume(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_changeplayspeed(void* request, uint32_t handle);
[[nodiscard]] int mdmc_control_selectdevice(const mdmc_select_request* request);
[[nodiscard]] int mdmc_control_get_servicedesc(const udn_request* request);
[[nodiscard]] int mdmc_control_get_devicetype(const udn_request* request, int* type);

[[nodiscard]] int mdmc_action_complete_cb(
    int bit, int event_kind, const void* event, upnpcp_action_cookie* cookie);
[[nodiscard]] int mdmc_send_scpd_noti(upnpcp_service* set, upnpcp_service_info* service);
[[nodiscard]] int mdmc_response_cb(
    uint32_t id, void* payload, int result, int size, uintptr_t caller);
[[nodiscard]] int mdmc_event_received(const void* event, void* cookie);
[[nodiscard]] int mdmc_subscribe_update(const void* event, void* cookie);
[[nodiscard]] int mdmc_action_complete_process(
    int bit, int event_kind, mdmc_completion_info* record, upnpcp_action_cookie* cookie);
[[nodiscard]] int mdmc_event_received_process(mdmc_event_info* record, uintptr_t cookie);
[[nodiscard]] int mdmc_subscribe_update_process(mdmc_subscribe_info* record, uintptr_t cookie);

// ---- command handlers -----------------------------------------------------------------------
[[nodiscard]] int dmc_MSL_StopControllerRES(int result);
// Frees a command's request copy (the payload of commands 645-759).
int dmc_free_request(uint32_t id, void* request);
// Frees a notification payload (771, 772, 773, 775).
int dmc_free_notification_payload(uint32_t id, void* payload);

#endif
