// The controller core. Callbacks of the UPnP library arrive on the library's threads: they only
// look devices up, claim UDNs and post messages; every change of the device lists and every
// action happens on task "MBMW_DMC".
#include "mdmc.h"

#include "mbm_debug.h"
#include "mbmw_os.h"
#include "media_vdir.h"
#include "str2enum.h"
#include "upnp_dlna_ext.h"
#include "upnp_web_server.h"
#include "upnp_xml.h"
#include "upnpcp_gena.h"

#include <upnp/ActionComplete.h>
#include <upnp/Discovery.h>
#include <upnp/Event.h>
#include <upnp/EventSubscribe.h>

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x11, 0x22, 0xAA, 0xBB, 0x11, 0x22, 0xAA, 0xBB};

mdmc_control_point* g_cp = nullptr;
mbmw_sema_t* g_lock = nullptr;
int g_depth = 0;
int g_state = MDMC_STATE_STOPPED;
mbmw_sema_t* g_state_lock = nullptr;

char* copy_text(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

bool signed_cp() { return g_cp != nullptr && std::memcmp(g_cp->signature, kSignature, 8) == 0; }

bool serving()
{
    const int state = mdmc_get_state();
    return state == MDMC_STATE_SEARCHING || state == MDMC_STATE_SEARCHED;
}

int application_type() { return dmcsys_GetApplicationType(); }

IXML_Document* clone_doc(IXML_Document* doc)
{
    if (doc == nullptr)
        return nullptr;
    DOMString text = ixmlPrintNode(reinterpret_cast<IXML_Node*>(doc));
    if (text == nullptr)
        return nullptr;
    IXML_Document* copy = upnp_xml_doc_create(text);
    ixmlFreeDOMString(text);
    return copy;
}

int post(uint32_t id, int urgent, uintptr_t w0, uintptr_t w1, uintptr_t w2 = 0, uintptr_t w3 = 0)
{
    dmc_msg_t message{};
    message.id = id;
    message.payload[0] = w0;
    message.payload[1] = w1;
    message.payload[2] = w2;
    message.payload[3] = w3;
    return DMC_SetMessage(&message, sizeof(message), DMC_MODE_ASYNC, urgent) == 0 ? 0 : -1;
}

void delete_locks()
{
    if (g_lock != nullptr)
        mbmw_delete_sema(g_lock);
    g_lock = nullptr;
    g_depth = 0;
}

// An event the control point's listener accepted, as the same record the library's events
// gave: posted to the controller's task, which finds the service by its SID.
void deliver_event(const char* sid, uint32_t seq, IXML_Document* doc)
{
    auto* record = static_cast<mdmc_event_info*>(mbmw_calloc(1, sizeof(mdmc_event_info)));
    if (record == nullptr || (record->sid = copy_text(sid)) == nullptr) {
        mbmw_free(record);
        ixmlDocument_free(doc);
        upnpcp_gena_released();
        return;
    }
    record->key = static_cast<int>(seq);
    record->variables = doc;
    // Released by the task's free handler, which also tells the listener; a post that fails
    // releases it at once.
    (void)post(DMC_EventNotify, 0, 0, reinterpret_cast<uintptr_t>(record));
}

void undo_start(bool upnp_started, bool registered)
{
    if (registered)
        UpnpUnRegisterClient(g_cp->client);
    upnp_web_server_stop();
    if (upnp_started)
        UpnpFinish();
    upnpcp_gena_stop();
    upnpcp_exchanges_stop();
    upnpcp_device_destroy(&g_cp->devices);
    upnpcp_process_device_destroy(&g_cp->progress);
    upnpcp_service_close();
    mbmw_free(g_cp);
    g_cp = nullptr;
    (void)mdmc_set_state(MDMC_STATE_STOPPED);
    delete_locks();
    if (g_state_lock != nullptr)
        mbmw_delete_sema(g_state_lock);
    g_state_lock = nullptr;
}

void release_claim(const char* udn)
{
    upnpcp_device* claim = nullptr;
    if (g_cp != nullptr && udn != nullptr
        && upnpcp_device_search(&g_cp->progress, udn, &claim) == 0)
        upnpcp_process_device_remove(&g_cp->progress, claim);
}

upnpcp_device* find_device(const char* udn)
{
    upnpcp_device* device = nullptr;
    if (g_cp == nullptr || udn == nullptr)
        return nullptr;
    (void)upnpcp_device_search(&g_cp->devices, udn, &device);
    return device;
}

int embedded(IXML_Document* description, const char* location, int expires)
{
    IXML_NodeList* lists = ixmlDocument_getElementsByTagName(description, "deviceList");
    if (lists == nullptr)
        return 0;
    auto* list = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(lists, 0));
    ixmlNodeList_free(lists);
    IXML_NodeList* devices = ixmlElement_getElementsByTagName(list, "device");
    for (unsigned long i = 0; devices != nullptr && i < ixmlNodeList_length(devices); ++i) {
        auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(devices, i));
        const char* udn = upnp_xml_element_get_value(element, "UDN");
        if (udn == nullptr)
            continue;
        if (upnpcp_device* known = find_device(udn)) {
            (void)upnpcp_device_update(known, expires);
            continue;
        }
        DOMString text = ixmlPrintNode(reinterpret_cast<IXML_Node*>(element));
        IXML_Document* doc = text != nullptr ? upnp_xml_doc_create(text) : nullptr;
        if (text != nullptr)
            ixmlFreeDOMString(text);
        if (doc != nullptr) {
            (void)mdmc_discovery_add_device(doc, location, expires);
            ixmlDocument_free(doc);
        }
    }
    if (devices != nullptr)
        ixmlNodeList_free(devices);
    return 0;
}

} // namespace

// ---- locks and state ------------------------------------------------------------------------

int mdmc_get_state()
{
    if (g_state_lock != nullptr)
        (void)mbmw_obtain_sema(g_state_lock, MBMW_WAIT_FOREVER);
    const int state = g_state;
    if (g_state_lock != nullptr)
        mbmw_release_sema(g_state_lock);
    return state;
}

int mdmc_set_state(int state)
{
    if (state < 0 || state > 6)
        return -1;
    if (g_state_lock != nullptr)
        (void)mbmw_obtain_sema(g_state_lock, MBMW_WAIT_FOREVER);
    g_state = state;
    if (g_state_lock != nullptr)
        mbmw_release_sema(g_state_lock);
    return 0;
}

int mdmc_lock()
{
    if (g_lock == nullptr)
        return -1;
    const int rc = mbmw_obtain_sema(g_lock, MBMW_WAIT_FOREVER);
    ++g_depth;
    return rc;
}

int mdmc_unlock()
{
    if (g_lock == nullptr)
        return -1;
    --g_depth;
    return mbmw_release_sema(g_lock);
}

// ---- start and stop -------------------------------------------------------------------------

int mdmc_init(uint32_t address, int shared, int* port)
{
    if ((g_lock == nullptr && mbmw_create_sema(&g_lock, "mdmc", 1) != 0)
        || (g_state_lock == nullptr && mbmw_create_sema(&g_state_lock, "mdmc_state", 1) != 0))
        return -1;
    if (mdmc_get_state() != MDMC_STATE_STOPPED || g_cp != nullptr)
        return -1;
    (void)mdmc_set_state(MDMC_STATE_STARTING);
    g_cp = static_cast<mdmc_control_point*>(mbmw_calloc(1, sizeof(mdmc_control_point)));
    if (g_cp == nullptr) {
        (void)mdmc_set_state(MDMC_STATE_STOPPED);
        return -1;
    }
    std::memcpy(g_cp->signature, kSignature, 8);
    const int high = mdmc_app_high_byte(application_type());
    if (upnpcp_device_init(&g_cp->devices, high == 5 || high == 7 ? 1 : 4) != 0
        || upnpcp_process_device_init(&g_cp->progress) != 0
        || upnpcp_service_init(5, g_upnpcp_service_types) != 0) {
        undo_start(false, false);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (address != 0) {
        in_addr in{};
        in.s_addr = address;
        inet_ntop(AF_INET, &in, text, sizeof(text));
    } else if (mbmw_guess_localip(text) != 0) {
        undo_start(false, false);
        return -1;
    }
    bool started = false;
    if (!shared) {
        const int requested = port != nullptr ? *port : 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const int rc = UpnpInit(text, static_cast<unsigned short>(requested));
#pragma GCC diagnostic pop
        if (rc != UPNP_E_SUCCESS && rc != UPNP_E_INIT) {
            undo_start(false, false);
            return -1;
        }
        started = rc == UPNP_E_SUCCESS;
    }
    if (upnpcp_exchanges_start() != 0 || upnpcp_gena_start(text, deliver_event) != 0) {
        undo_start(started, false);
        return -1;
    }
    (void)UpnpSetIpAddr(text);
    UpnpSetMaxContentLength(204800);
    (void)media_vdir_set_vdir_callback(nullptr);
    // The phone's media is served by the media web server, which reads the requests' DLNA
    // headers; libupnp's own (when the stack is ours) serves nothing beside it.
    if (!shared)
        UpnpEnableWebserver(0);
    if (upnp_web_server_start(0) != 0) {
        undo_start(started, false);
        return -1;
    }
    if (UpnpRegisterClient(mdmc_event_cback, &g_cp->client, &g_cp->client) != UPNP_E_SUCCESS) {
        undo_start(started, false);
        return -1;
    }
    (void)mdmc_set_state(MDMC_STATE_SEARCHING);
    if (upnpcp_send_search(g_cp->client, nullptr, 0, 0) != 0) {
        undo_start(started, true);
        return -1;
    }
    (void)dmc_TimerEnable(0, MDMC_DEVICE_PERIOD_MS);
    // The application names the phone's files by URLs of the media web server.
    if (port != nullptr)
        *port = upnp_web_server_port();
    return 0;
}

int mdmc_final(mdmc_answer_fn answer, int shared)
{
    if (!signed_cp())
        return -1;
    (void)dmc_TimerDisable(0);
    const int state = mdmc_get_state();
    if (state < 2 || state > 5)
        return -1;
    (void)mdmc_set_state(MDMC_STATE_STOPPING);
    UpnpUnRegisterClient(g_cp->client);
    upnp_web_server_stop();
    int rc = 0;
    if (!shared)
        rc = UpnpFinish();
    // Exchanges still with devices end here, before the service sets they report to go.
    upnpcp_gena_stop();
    upnpcp_exchanges_stop();
    upnpcp_device_destroy(&g_cp->devices);
    upnpcp_process_device_destroy(&g_cp->progress);
    (void)mdmc_lock();
    upnpcp_service_close();
    std::memset(g_cp->signature, 0, 8);
    mbmw_free(g_cp);
    g_cp = nullptr;
    mdmc_unlock();
    delete_locks();
    (void)mdmc_set_state(MDMC_STATE_STOPPED);
    if (g_state_lock != nullptr)
        mbmw_delete_sema(g_state_lock);
    g_state_lock = nullptr;
    if (answer != nullptr)
        answer(0);
    return rc == UPNP_E_SUCCESS ? 0 : rc;
}

int mdmc_change_ip_address(uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, text, sizeof(text)) == nullptr)
        return -1;
    (void)upnpcp_gena_set_address(text); // not started: nothing listens yet
    return UpnpSetIpAddr(text) == 0 ? 0 : -1;
}

int mdmc_device_search(const mdmc_search_request* request)
{
    if (!signed_cp())
        return -1;
    if (request == nullptr)
        return -2;
    const int state = mdmc_get_state();
    if (state == MDMC_STATE_SEARCHING)
        return 0;
    if (state != MDMC_STATE_SEARCHED)
        return -1;
    if (request->refresh) {
        (void)upnpcp_device_refresh(&g_cp->devices, request->device_type,
            request->device_type <= 0 && request->address == 0 ? 1 : 0);
        if (request->address != 0)
            (void)mdmc_change_ip_address(request->address);
        (void)dmc_ResetResponseCmdByValue(static_cast<uint32_t>(request->device_type));
    }
    (void)mdmc_set_state(MDMC_STATE_SEARCHING);
    return upnpcp_send_search(
        g_cp->client, request->target, request->device_type, request->service_bit);
}

// ---- library callback -----------------------------------------------------------------------

int mdmc_event_cback(Upnp_EventType type, const void* event, void* cookie)
{
    if (!signed_cp() || !serving())
        return -1;
    switch (type) {
    case UPNP_DISCOVERY_ADVERTISEMENT_ALIVE:
    case UPNP_DISCOVERY_SEARCH_RESULT:
        (void)mdmc_discovery_process_on_thread(event, cookie);
        break;
    case UPNP_DISCOVERY_ADVERTISEMENT_BYEBYE:
        (void)mdmc_leave(event, cookie);
        break;
    case UPNP_DISCOVERY_SEARCH_TIMEOUT:
        (void)mdmc_search_timeout_received();
        (void)mdmc_set_state(MDMC_STATE_SEARCHED);
        break;
    case UPNP_EVENT_RECEIVED:
        (void)mdmc_event_received(event, cookie);
        break;
    case UPNP_EVENT_RENEWAL_COMPLETE:
    case UPNP_EVENT_SUBSCRIBE_COMPLETE:
        (void)mdmc_subscribe_update(event, cookie);
        break;
    default:
        break;
    }
    return 0;
}

// ---- discovery ------------------------------------------------------------------------------

int mdmc_discovery_info_free(mdmc_discovery_info* info)
{
    if (info == nullptr)
        return -2;
    char* const texts[] = {info->udn, info->device_type, info->service_type, info->service_version,
        info->location, info->os, info->date, info->ext};
    for (char* text : texts)
        mbmw_free(text);
    if (info->description != nullptr)
        ixmlDocument_free(info->description);
    mbmw_free(info);
    return 0;
}

int mdmc_discovery_process_on_thread(const void* event, void* cookie)
{
    auto* discovery = static_cast<const UpnpDiscovery*>(event);
    if (discovery == nullptr || UpnpDiscovery_get_ErrCode(discovery) != UPNP_E_SUCCESS)
        return -1;
    const char* udn = UpnpDiscovery_get_DeviceID_cstr(discovery);
    const char* device_type = UpnpDiscovery_get_DeviceType_cstr(discovery);
    const char* location = UpnpDiscovery_get_Location_cstr(discovery);
    const int expires = UpnpDiscovery_get_Expires(discovery);
    if (udn == nullptr || *udn == '\0' || location == nullptr)
        return -1;
    if (device_type != nullptr && *device_type != '\0') {
        const int type = str2enum_get_typer(STR2ENUM_DEVICE_TYPE, device_type);
        if (type != UPNPCP_DEVICE_RENDERER && type != UPNPCP_DEVICE_SERVER)
            return 0;
    }
    if (upnpcp_device* known = find_device(udn)) {
        (void)upnpcp_device_update(known, expires);
        return 0;
    }
    upnpcp_device* claim = nullptr;
    if (upnpcp_process_device_add(&g_cp->progress, udn, &claim) != 0)
        return 0; // another thread fetches this one
    // The library's thread only hands the fetch over: descriptions come on the control point's
    // own exchange threads, bounded, so that devices that never answer hold nobody up.
    auto* info = static_cast<mdmc_discovery_info*>(mbmw_calloc(1, sizeof(mdmc_discovery_info)));
    if (info == nullptr) {
        release_claim(udn);
        return 0;
    }
    info->expires = expires;
    info->udn = copy_text(udn);
    info->device_type = copy_text(device_type);
    info->service_type = copy_text(UpnpDiscovery_get_ServiceType_cstr(discovery));
    info->service_version = copy_text(UpnpDiscovery_get_ServiceVer_cstr(discovery));
    info->location = copy_text(location);
    info->os = copy_text(UpnpDiscovery_get_Os_cstr(discovery));
    info->date = copy_text(UpnpDiscovery_get_Date_cstr(discovery));
    info->ext = copy_text(UpnpDiscovery_get_Ext_cstr(discovery));
    if (const sockaddr_storage* from = UpnpDiscovery_get_DestAddr(discovery))
        info->destination = *from;
    const int queued
        = upnpcp_describe_device(udn, location, [info, cookie](int rc, IXML_Document* description) {
              if (rc != 0 || description == nullptr || !serving()) {
                  if (description != nullptr)
                      ixmlDocument_free(description);
                  release_claim(info->udn);
                  (void)mdmc_discovery_info_free(info);
                  return;
              }
              info->description = description;
              if (post(DMC_DeviceDiscovery, 0, reinterpret_cast<uintptr_t>(cookie),
                      reinterpret_cast<uintptr_t>(info))
                  != 0) {
                  release_claim(info->udn);
                  (void)mdmc_discovery_info_free(info);
              }
          });
    if (queued == 1) {
        // A fetch for this UDN is still waiting: it holds the claim and releases it.
        (void)mdmc_discovery_info_free(info);
        return 0;
    }
    if (queued != 0) {
        // Refused (too many waiting, or the device or its server backing off) or not a URL
        // to fetch: the next advertisement tries again.
        release_claim(udn);
        (void)mdmc_discovery_info_free(info);
        return -1;
    }
    return 0;
}

int mdmc_discovery_process(mdmc_discovery_info* info, uintptr_t)
{
    if (info == nullptr || info->udn == nullptr)
        return -2;
    upnpcp_device* claim = nullptr;
    if (!signed_cp() || !serving() || upnpcp_device_search(&g_cp->progress, info->udn, &claim) != 0)
        return -1;
    if (upnpcp_device* known = find_device(info->udn)) {
        (void)upnpcp_device_update(known, info->expires);
        release_claim(info->udn);
        return 0;
    }
    int rc = 0;
    char* udn = upnp_xml_doc_get_item_value(info->description, "UDN");
    if (udn != nullptr) {
        if (upnpcp_device* known = find_device(udn)) {
            (void)upnpcp_device_update(known, info->expires);
        } else {
            rc = mdmc_discovery_add_device(info->description, info->location, info->expires);
            (void)mdmc_discovery_embedded_device_process(
                info->description, info->location, info->expires);
        }
        mbmw_free(udn);
    }
    release_claim(info->udn);
    return rc;
}

int mdmc_device_check_valid(const upnpcp_device* device)
{
    if (device == nullptr || device->services == nullptr)
        return -1;
    const int bits = upnpcp_service_get_enabled_service(device->services);
    if (device->type == UPNPCP_DEVICE_SERVER)
        return (bits & 4) != 0 ? 0 : -1;
    if (device->type == UPNPCP_DEVICE_RENDERER)
        return (bits & 2) != 0 ? 0 : -1;
    return -1;
}

int mdmc_device_make_update(const upnpcp_device* device, upnpcp_device_info** out)
{
    const int rc = upnp_device_make_update(device, out);
    if (rc == 0)
        (*out)->services = upnpcp_service_get_enabled_service(device->services);
    return rc;
}

int mdmc_discovery_add_device(IXML_Document* description, const char* location, int expires)
{
    if (description == nullptr || !signed_cp())
        return -2;
    IXML_NodeList* list = ixmlDocument_getElementsByTagName(description, "device");
    if (list == nullptr)
        return -1;
    auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 0));
    ixmlNodeList_free(list);
    upnpcp_device* device = nullptr;
    int rc = upnpcp_device_add(&g_cp->devices, element, location, expires, &device);
    upnpcp_device_display(&g_cp->devices);
    if (rc != 0 || device == nullptr)
        return rc;
    if (upnpcp_device_check_device_type(&g_cp->devices, device->type) != 0)
        return 0;
    const int high = mdmc_app_high_byte(application_type());
    (void)upnpcp_service_regist_vptr(high == 6 || high == 7 ? 1 : 0);
    IXML_NodeList* services = ixmlElement_getElementsByTagName(element, "service");
    const int count = services != nullptr ? static_cast<int>(ixmlNodeList_length(services)) : 0;
    if (services != nullptr)
        ixmlNodeList_free(services);
    if (upnpcp_service_create(device->udn, device->location, count, device->type, g_cp->client,
            mdmc_action_complete_cb, mdmc_send_scpd_noti, mdmc_notification_cb, mdmc_response_cb,
            &device->services)
        != 0)
        return -1;
    rc = upnpcp_service_info_get_from_device(device->services, description);
    if (mdmc_device_check_valid(device) == 0) {
        upnpcp_device_info* info = nullptr;
        if (mdmc_device_make_update(device, &info) == 0)
            (void)mdmc_notification_cb(DMC_UpdateDevice, info, sizeof(upnpcp_device_info));
    }
    return rc;
}

int mdmc_discovery_add_device_process(mdmc_add_device_info* info)
{
    if (info == nullptr || info->udn == nullptr)
        return -2;
    if (upnpcp_device* known = find_device(info->udn)) {
        (void)upnpcp_device_update(known, info->expires);
        return 0;
    }
    return mdmc_discovery_add_device(info->description, info->location, info->expires);
}

// ---- leave ----------------------------------------------------------------------------------

int mdmc_leave(const void* event, void* cookie)
{
    auto* discovery = static_cast<const UpnpDiscovery*>(event);
    if (discovery == nullptr || !serving() || UpnpDiscovery_get_ErrCode(discovery) != 0)
        return -1;
    auto* info = static_cast<mdmc_discovery_info*>(mbmw_calloc(1, sizeof(mdmc_discovery_info)));
    if (info == nullptr)
        return -3;
    info->expires = UpnpDiscovery_get_Expires(discovery);
    info->udn = copy_text(UpnpDiscovery_get_DeviceID_cstr(discovery));
    info->device_type = copy_text(UpnpDiscovery_get_DeviceType_cstr(discovery));
    info->location = copy_text(UpnpDiscovery_get_Location_cstr(discovery));
    return post(
        DMC_DeviceLeave, 0, reinterpret_cast<uintptr_t>(cookie), reinterpret_cast<uintptr_t>(info));
}

int mdmc_send_leave_message(upnpcp_device* device)
{
    if (device == nullptr)
        return -2;
    auto* info = static_cast<mdmc_discovery_info*>(mbmw_calloc(1, sizeof(mdmc_discovery_info)));
    if (info == nullptr)
        return -3;
    info->expires = device->lifetime;
    info->udn = copy_text(device->udn);
    return post(DMC_DeviceLeave, 0, 0, reinterpret_cast<uintptr_t>(info));
}

int mdmc_leave_process(mdmc_discovery_info* info, uintptr_t)
{
    if (info == nullptr || info->udn == nullptr)
        return -2;
    if (!signed_cp() || !serving())
        return -1;
    (void)mdmc_lock();
    if (upnpcp_device* device = find_device(info->udn)) {
        if (mdmc_device_check_valid(device) == 0) {
            auto* noti = static_cast<mdmc_remove_noti*>(mbmw_calloc(1, sizeof(mdmc_remove_noti)));
            if (noti != nullptr) {
                noti->udn = copy_text(device->udn);
                (void)mdmc_notification_cb(DMC_RemoveDevice, noti, sizeof(mdmc_remove_noti));
            }
        }
        upnpcp_device_remove(&g_cp->devices, device);
        upnpcp_device_display(&g_cp->devices);
    }
    mdmc_unlock();
    return 0;
}

// ---- device timer and notifications ---------------------------------------------------------

void mdmc_timer_loop()
{
    if (!signed_cp())
        return;
    post(DMC_TimeoutCheck, 0, 30, 0);
    (void)dmc_TimerEnable(0, MDMC_DEVICE_PERIOD_MS);
}

int mdmc_verify_timeout_process(int period)
{
    const int state = mdmc_get_state();
    if (!signed_cp() || (state != MDMC_STATE_SEARCHED && state != 2))
        return state;
    return upnpcp_device_valid_check(&g_cp->devices, g_cp->client, period, mdmc_send_leave_message);
}

int mdmc_notification_cb(uint32_t id, void* payload, int size)
{
    if (!serving()) {
        dmc_free_notification_payload(id, payload);
        return -1;
    }
    auto* noti = static_cast<dmc_noti_t*>(mbmw_calloc(1, sizeof(dmc_noti_t)));
    if (noti == nullptr) {
        dmc_free_notification_payload(id, payload);
        return -3;
    }
    noti->id = id;
    noti->owned = 1;
    noti->payload = payload;
    noti->free = dmcsys_FreeNotification;
    return dmcsys_SetNotification(noti, size);
}

int mdmc_search_timeout_received() { return mdmc_notification_cb(DMC_SearchTimeOut, nullptr, 0); }

// ---- actions --------------------------------------------------------------------------------

int mdmc_control_action(int bit, int index, void* request, uint32_t handle)
{
    if (!signed_cp() || !serving())
        return -1;
    auto* r = static_cast<udn_request*>(request);
    if (r == nullptr || r->udn == nullptr)
        return -2;
    upnpcp_device* device = nullptr;
    const int found = upnpcp_device_search(&g_cp->devices, r->udn, &device);
    if (found != 0 || device == nullptr)
        return found != 0 ? found : -1;
    // A device whose description was not asked for yet has it fetched now: its actions are
    // known only from there.
    const int high = mdmc_app_high_byte(application_type());
    (void)upnpcp_service_ensure_actions(device->services, bit, high == 6 || high == 7);
    upnpcp_action_cookie* cookie = nullptr;
    if (upnpcp_service_create_action_cookie(device->services, handle, &cookie) != 0)
        return -3;
    const int rc = upnpcp_service_action_request(
        device->services, bit, index, request, application_type(), cookie);
    if (rc != 0)
        upnpcp_service_remove_action_cookie(cookie);
    return rc;
}

int mdmc_control_get_protocolinfo(void* r, uint32_t h) { return mdmc_control_action(1, 0, r, h); }
int mdmc_control_get_search_capabilities(void* r, uint32_t h)
{
    return mdmc_control_action(4, 0, r, h);
}
int mdmc_control_get_sort_capabilities(void* r, uint32_t h)
{
    return mdmc_control_action(4, 1, r, h);
}
int mdmc_control_get_system_udateid(void* r, uint32_t h) { return mdmc_control_action(4, 4, r, h); }
int mdmc_control_browse(void* r, uint32_t h) { return mdmc_control_action(4, 6, r, h); }
int mdmc_control_search(void* r, uint32_t h) { return mdmc_control_action(4, 7, r, h); }
int mdmc_control_seturi(void* r, uint32_t h)
{
    const int rc = mdmc_control_action(2, 0, r, h);
    return rc == -2 ? -2 : rc != 0 ? -1 : 0;
}
int mdmc_control_get_mediainfo(void* r, uint32_t h) { return mdmc_control_action(2, 2, r, h); }
int mdmc_control_get_transportinfo(void* r, uint32_t h) { return mdmc_control_action(2, 4, r, h); }
int mdmc_control_get_positioninfo(void* r, uint32_t h) { return mdmc_control_action(2, 5, r, h); }
int mdmc_control_get_devicecapabilities(void* r, uint32_t h)
{
    return mdmc_control_action(2, 6, r, h);
}
int mdmc_control_get_transportsettings(void* r, uint32_t h)
{
    return mdmc_control_action(2, 7, r, h);
}
int mdmc_control_stop(void* r, uint32_t h) { return mdmc_control_action(2, 8, r, h); }
int mdmc_control_play(void* r, uint32_t h) { return mdmc_control_action(2, 9, r, h); }
int mdmc_control_pause(void* r, uint32_t h) { return mdmc_control_action(2, 10, r, h); }
int mdmc_control_seek(void* r, uint32_t h) { return mdmc_control_action(2, 12, r, h); }
int mdmc_control_next(void* r, uint32_t h) { return mdmc_control_action(2, 13, r, h); }
int mdmc_control_prev(void* r, uint32_t h) { return mdmc_control_action(2, 14, r, h); }
int mdmc_control_set_playmode(void* r, uint32_t h)
{
    if (r != nullptr && static_cast<avt_playmode_request*>(r)->mode == nullptr)
        return -2;
    return mdmc_control_action(2, 15, r, h);
}
int mdmc_control_list_presets(void* r, uint32_t h) { return mdmc_control_action(8, 0, r, h); }
int mdmc_control_select_preset(void* r, uint32_t h)
{
    if (r != nullptr && static_cast<rcs_preset_request*>(r)->preset == nullptr)
        return -2;
    return mdmc_control_action(8, 1, r, h);
}
int mdmc_control_get_mute(void* r, uint32_t h) { return mdmc_control_action(8, 26, r, h); }
int mdmc_control_set_mute(void* r, uint32_t h) { return mdmc_control_action(8, 27, r, h); }
int mdmc_control_get_volume(void* r, uint32_t h) { return mdmc_control_action(8, 28, r, h); }
int mdmc_control_set_volume(void* r, uint32_t h) { return mdmc_control_action(8, 29, r, h); }

int mdmc_control_changeplayspeed(void* request, uint32_t)
{
    if (!signed_cp() || !serving())
        return -1;
    auto* r = static_cast<avt_speed_request*>(request);
    if (r == nullptr || r->udn == nullptr)
        return -2;
    upnpcp_device* device = find_device(r->udn);
    if (device == nullptr)
        return -1;
    return upnpcp_avt_changeplayspeed(device->services, request, 0);
}

int mdmc_control_selectdevice(const mdmc_select_request* request)
{
    if (!serving())
        return -1;
    if (request == nullptr || request->udn == nullptr)
        return -2;
    if (!signed_cp())
        return -1;
    upnpcp_device* device = find_device(request->udn);
    if (device == nullptr)
        return 0;
    if (request->subscribe == 0) {
        const int rc = upnpcp_service_unsubscribe_event(device->services);
        (void)upnpcp_device_set_selectinfo(device, 0);
        return rc;
    }
    (void)upnpcp_device_set_selectinfo(device, 1);
    if (upnpcp_device_get_referencecount(device) == 1)
        return upnpcp_service_subscribe_event(device->services, 300);
    return 0;
}

int mdmc_control_get_servicedesc(const udn_request* request)
{
    if (!serving())
        return -1;
    if (request == nullptr || request->udn == nullptr)
        return -2;
    if (!signed_cp())
        return -1;
    upnpcp_device* device = find_device(request->udn);
    if (device == nullptr || device->services == nullptr)
        return 0;
    const int high = mdmc_app_high_byte(application_type());
    for (int i = 0; i < device->services->count && serving(); ++i) {
        const int rc = high == 6 || high == 7
            ? upnpcp_service_parse_scpd_without_xml(device->services, i)
            : upnpcp_service_parse_scpd(device->services, i);
        if (rc != 0)
            return -1;
    }
    return 0;
}

// reach-kept: controller-core interface; nothing in the controller calls it
int mdmc_control_get_devicetype(const udn_request* request, int* type)
{
    if (request == nullptr || request->udn == nullptr || type == nullptr)
        return -2;
    upnpcp_device* device = find_device(request->udn);
    if (device == nullptr)
        return -1;
    *type = device->type;
    return 0;
}

int mdmc_send_scpd_noti(upnpcp_service* set, upnpcp_service_info* service)
{
    if (set == nullptr || service == nullptr || service->desc == nullptr)
        return -2;
    const upnpcp_service_desc* desc = service->desc;
    const int count = upnpcp_service_desc_get_argsum(desc);
    if (count == 0)
        return -1;
    auto* noti
        = static_cast<mdmc_service_desc_noti*>(mbmw_calloc(1, sizeof(mdmc_service_desc_noti)));
    if (noti == nullptr)
        return -3;
    noti->actions
        = static_cast<mcp_serviceaction_t*>(mbmw_calloc(count, sizeof(mcp_serviceaction_t)));
    if (noti->actions == nullptr) {
        mbmw_free(noti);
        return -3;
    }
    noti->udn = copy_text(set->udn);
    noti->type = service->type;
    for (int a = 0; a < desc->action_count; ++a) {
        const upnpcp_scpd_action& action = desc->actions[a];
        const int arguments = action.argument_count > 0 ? action.argument_count : 1;
        for (int i = 0; i < arguments && noti->count < count; ++i) {
            mcp_serviceaction_t& entry = noti->actions[noti->count++];
            entry.nActionType = action.type;
            const upnpcp_state_variable* related
                = i < action.argument_count ? action.arguments[i].related : nullptr;
            if (related != nullptr) {
                entry.nStateValueType = related->type;
                entry.nAllowedMinimum = related->minimum;
                entry.nAllowedMaximum = static_cast<int>(related->maximum);
                entry.nStep = related->step;
            }
        }
    }
    return set->event != nullptr
        ? set->event(DMC_UpdateServiceDesc, noti, sizeof(mdmc_service_desc_noti))
        : (dmc_free_notification_payload(DMC_UpdateServiceDesc, noti), -1);
}

int mdmc_action_complete_cb(
    int bit, int event_kind, const void* event, upnpcp_action_cookie* cookie)
{
    if (!serving()) {
        upnpcp_service_release_completion(event);
        upnpcp_service_remove_action_cookie(cookie);
        return -1;
    }
    auto* complete = static_cast<const UpnpActionComplete*>(event);
    auto* record = static_cast<mdmc_completion_info*>(mbmw_calloc(1, sizeof(mdmc_completion_info)));
    if (record == nullptr) {
        upnpcp_service_release_completion(event);
        upnpcp_service_remove_action_cookie(cookie);
        return -3;
    }
    record->error = UpnpActionComplete_get_ErrCode(complete);
    record->control_url = copy_text(UpnpActionComplete_get_CtrlUrl_cstr(complete));
    // The library leaves both documents to the receiver: the message owns them from here.
    (void)upnpcp_service_take_completion(event, &record->request, &record->result);
    return post(DMC_ActionComplete, 1, static_cast<uintptr_t>(bit),
        static_cast<uintptr_t>(event_kind), reinterpret_cast<uintptr_t>(cookie),
        reinterpret_cast<uintptr_t>(record));
}

int mdmc_action_complete_process(
    int bit, int event_kind, mdmc_completion_info* record, upnpcp_action_cookie* cookie)
{
    if (record == nullptr || cookie == nullptr)
        return -2;
    int rc = -1;
    upnpcp_device* owner = nullptr;
    // The device may have left while the answer was on its way: its set is gone then.
    if (signed_cp() && serving() && upnpcp_service_check_action_cookie(cookie) == 0
        && upnpcp_device_search_by_service(&g_cp->devices, cookie->set, &owner) == 0
        && event_kind == UPNP_CONTROL_ACTION_COMPLETE) {
        rc = upnpcp_service_action_complete_process(
            cookie->set, bit, record->request, record->result, record->error, cookie->caller);
    }
    upnpcp_service_remove_action_cookie(cookie);
    return rc;
}

int mdmc_response_cb(uint32_t id, void* payload, int result, int size, uintptr_t caller)
{
    if (!serving()) {
        upnpcp_free_payload(id, payload);
        return -1;
    }
    dmc_msg_t* pending = nullptr;
    uint32_t answer_id = id;
    if (dmc_GetResponseCmdByHandle(id, &pending, static_cast<uint32_t>(caller)) != 0) {
        // Next and Previous also answer the application's NextMediaPlay and PrevMediaPlay.
        const uint32_t alias = id == DMC_Next ? DMC_NextMediaPlay
            : id == DMC_Previous              ? DMC_PrevMediaPlay
                                              : 0;
        if (alias == 0
            || dmc_GetResponseCmdByHandle(alias, &pending, static_cast<uint32_t>(caller)) != 0) {
            upnpcp_free_payload(id, payload);
            return -1;
        }
        answer_id = alias;
    }
    int rc = 0;
    if (pending->response != nullptr) {
        dmc_rsp_t response{};
        response.id = answer_id;
        response.handle = pending->handle;
        response.result = static_cast<int16_t>(result);
        response.payload = payload;
        response.free = dmcsys_FreeResponse;
        pending->response(&response,
            size > 0 ? static_cast<int>(sizeof(dmc_rsp_t)) : DMC_RSP_SIZE_NO_PAYLOAD,
            pending->user_data);
    } else if (payload != nullptr) {
        upnpcp_free_payload(id, payload);
        rc = -1;
    }
    mbmw_free(pending);
    return rc;
}

// ---- events and subscriptions ---------------------------------------------------------------

int mdmc_event_received(const void* event, void* cookie)
{
    auto* e = static_cast<const UpnpEvent*>(event);
    if (e == nullptr)
        return -2;
    auto* record = static_cast<mdmc_event_info*>(mbmw_calloc(1, sizeof(mdmc_event_info)));
    if (record == nullptr)
        return -3;
    record->key = UpnpEvent_get_EventKey(e);
    record->variables = clone_doc(UpnpEvent_get_ChangedVariables(e));
    record->sid = copy_text(UpnpEvent_get_SID_cstr(e));
    return post(DMC_EventNotify, 0, reinterpret_cast<uintptr_t>(cookie),
        reinterpret_cast<uintptr_t>(record));
}

int mdmc_event_received_process(mdmc_event_info* record, uintptr_t)
{
    if (record == nullptr || record->sid == nullptr)
        return -2;
    if (!signed_cp() || !serving())
        return -1;
    upnpcp_device* device = nullptr;
    const int rc = upnpcp_device_search_by_sid(&g_cp->devices, record->sid, &device);
    if (rc != 0)
        return rc;
    return upnpcp_service_event_noti(device->services, record->sid, record->variables);
}

int mdmc_subscribe_update(const void* event, void* cookie)
{
    auto* e = static_cast<const UpnpEventSubscribe*>(event);
    if (e == nullptr || UpnpEventSubscribe_get_ErrCode(e) != UPNP_E_SUCCESS)
        return -1;
    auto* record = static_cast<mdmc_subscribe_info*>(mbmw_calloc(1, sizeof(mdmc_subscribe_info)));
    if (record == nullptr)
        return -3;
    record->timeout = UpnpEventSubscribe_get_TimeOut(e);
    record->sid = copy_text(UpnpEventSubscribe_get_SID_cstr(e));
    record->publisher = copy_text(UpnpEventSubscribe_get_PublisherUrl_cstr(e));
    return post(
        DMC_Subscribe, 0, reinterpret_cast<uintptr_t>(cookie), reinterpret_cast<uintptr_t>(record));
}

int mdmc_subscribe_update_process(mdmc_subscribe_info* record, uintptr_t)
{
    if (record == nullptr || record->sid == nullptr || record->publisher == nullptr)
        return -2;
    if (!signed_cp() || !serving())
        return -1;
    upnpcp_device* device = nullptr;
    const int rc = upnpcp_device_search_by_evtlurl(&g_cp->devices, record->publisher, &device);
    if (rc != 0)
        return rc;
    return upnpcp_service_update_subscribe_id(device->services, record->publisher, record->sid);
}

// ---- smaller entries --------------------------------------------------------------------------

int mdmc_discovery_embedded_device_process(
    IXML_Document* description, const char* location, int expires)
{
    if (description == nullptr || !signed_cp())
        return -2;
    return embedded(description, location, expires);
}

// reach-kept: controller-core interface; nothing in the controller calls it
int mdmc_init_lock(mbmw_sema_t** lock, const char* name)
{
    if (lock == nullptr || name == nullptr)
        return -2;
    g_depth = 0;
    return mbmw_create_sema(lock, name, 1) == 0 ? 0 : -1;
}

// reach-kept: controller-core interface; nothing in the controller calls it
int mdmc_deinit_lock(mbmw_sema_t* lock) { return lock != nullptr ? mbmw_delete_sema(lock) : -2; }

// reach-kept: one of the core's further entries, which nothing in the library calls
int mdmc_discovery() { return 0; }

// reach-kept: one of the core's further entries, which nothing in the library calls
int mdmc_discovery_noti_new_device(const char* udn)
{
    if (udn == nullptr)
        return -2;
    upnpcp_device* device = find_device(udn);
    if (device == nullptr || mdmc_device_check_valid(device) != 0)
        return -1;
    upnpcp_device_info* info = nullptr;
    if (mdmc_device_make_update(device, &info) != 0)
        return -3;
    return mdmc_notification_cb(DMC_UpdateDevice, info, sizeof(upnpcp_device_info));
}

// reach-kept: one of the core's further entries, which nothing in the library calls
int mdmc_leave_process_on_thread(const void* event, void*)
{
    auto* discovery = static_cast<const UpnpDiscovery*>(event);
    if (discovery == nullptr)
        return -2;
    mdmc_discovery_info info{};
    info.udn = const_cast<char*>(UpnpDiscovery_get_DeviceID_cstr(discovery));
    return mdmc_leave_process(&info, 0);
}

// reach-kept: one of the core's further entries, which nothing in the library calls
int mdmc_control_get_download_info(
    const char* udn, const char* object, const char* url, char* out, int size)
{
    if (udn == nullptr || object == nullptr || url == nullptr || out == nullptr || size <= 0)
        return -2;
    if (!signed_cp() || !serving())
        return -1;
    upnpcp_device* device = nullptr;
    return upnpcp_device_search(&g_cp->devices, udn, &device);
}
