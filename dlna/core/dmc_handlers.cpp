// The controller's command handlers and its dispatch table: lifecycle handlers, device
// handlers answered at once, action handlers answered when the device answers, the handlers of
// the messages the core posts to itself, and the free handlers that release what every
// message, response, notification and indication carries.
#include "mdmc.h"
#include "upnpcp_gena.h"

#include "mbmw_os.h"
#include "media_vdir.h"

#include <cstring>
#include <initializer_list>

namespace {

// Lets the stop be answered after its handler has returned: dmc_MSL_StopController copies the
// whole message here, and dmc_MSL_StopControllerRES answers from the copy and clears it. The id
// doubles as the "stop pending" flag, so it has to be reset to 0 on each path that ends the stop.
dmc_msg_t g_stop_controller; // the StopController being executed (id 0: none)

using dmc_payload_free = void (*)(void*);

// Answers a message: result and, when given, the payload (owned by the response from now on).
int answer(dmc_msg_t* message, int result, void* payload, bool with_payload)
{
    if (message->response == nullptr) {
        if (payload != nullptr)
            upnpcp_free_payload(message->id, payload);
        return 0;
    }
    dmc_rsp_t local{};
    // The record is either the caller's buffer or a stack variable that dies when this function
    // returns. A callback that needs the response later must therefore copy the record, not keep
    // the pointer.
    auto* response = message->response_buffer != nullptr
        ? static_cast<dmc_rsp_t*>(message->response_buffer)
        : &local;
    response->id = message->id;
    response->handle = message->handle;
    response->reserved = 0;
    response->result = static_cast<int16_t>(result);
    // Tells free_res to release the payload only: this record is the caller's or on the stack, so
    // passing it to mbmw_free would corrupt the heap.
    response->owned = 0;
    response->free = dmcsys_FreeResponse;
    response->payload = payload;
    message->response(response,
        with_payload ? static_cast<int>(sizeof(dmc_rsp_t)) : DMC_RSP_SIZE_NO_PAYLOAD,
        message->user_data);
    return 0;
}

void* request_of(const dmc_msg_t* message) { return reinterpret_cast<void*>(message->payload[0]); }

// Reads the udn through udn_request whatever the real request type is, so each request of an
// action handler must have its udn pointer where udn_request has it.
const char* udn_of(const dmc_msg_t* message)
{
    auto* request = static_cast<udn_request*>(request_of(message));
    return request != nullptr ? request->udn : nullptr;
}

// Size of the failure payload that answer_failure allocates for a command. It must agree with
// set_failure_error: a new id whose payload has its own type needs a case in both, or the error is
// written through the wrong type.
size_t payload_size(uint32_t id)
{
    switch (id) {
    case DMC_GetProtocolInfo:
        return sizeof(cms_protocol_info);
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities:
        return sizeof(cds_capabilities);
    case DMC_Browse:
    case DMC_Search:
        return sizeof(cds_browse_result);
    case DMC_GetMediaInfo:
        return sizeof(avt_media_info);
    case DMC_GetTransportInfo:
        return sizeof(avt_transport_info);
    case DMC_GetPositionInfo:
        return sizeof(avt_position_info);
    case DMC_GetDeviceCapabilities:
        return sizeof(avt_device_caps);
    case DMC_GetTransportSettings:
        return sizeof(avt_transport_settings);
    case DMC_ListPresets:
        return sizeof(rcs_presets_result);
    case DMC_GetMute:
    case DMC_GetVolume:
        return sizeof(rcs_value_result);
    default:
        return sizeof(dmc_action_result) + sizeof(int);
    }
}

// Where the error field of each failure payload lives (-1 when it has none).
void set_failure_error(uint32_t id, void* payload)
{
    switch (id) {
    case DMC_GetProtocolInfo:
        static_cast<cms_protocol_info*>(payload)->error = -1;
        break;
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities:
        static_cast<cds_capabilities*>(payload)->error = -1;
        break;
    case DMC_GetMediaInfo:
        static_cast<avt_media_info*>(payload)->error = -1;
        break;
    case DMC_GetTransportInfo:
        static_cast<avt_transport_info*>(payload)->error = -1;
        break;
    case DMC_GetPositionInfo:
        static_cast<avt_position_info*>(payload)->error = -1;
        break;
    case DMC_GetDeviceCapabilities:
        static_cast<avt_device_caps*>(payload)->error = -1;
        break;
    case DMC_GetTransportSettings:
        static_cast<avt_transport_settings*>(payload)->error = -1;
        break;
    // These result types get no error mark. For DMC_GetVolume, for example, the receiver sees a
    // zeroed rcs_value_result holding the udn, and learns of the failure from the response's
    // result of -1.
    case DMC_Browse:
    case DMC_Search:
    case DMC_ListPresets:
    case DMC_GetMute:
    case DMC_GetVolume:
        break;
    default:
        static_cast<dmc_action_result*>(payload)->error = -1;
        break;
    }
}

// Answers a command that will get no reply from the device. The payload has the same type as a
// successful one, zeroed apart from the udn and the error mark, so the receiver and
// upnpcp_free_payload can handle both alike. Without a udn the answer carries just the result -1.
int answer_failure(dmc_msg_t* message)
{
    const char* udn = udn_of(message);
    if (udn == nullptr)
        return answer(message, -1, nullptr, false);
    // The zeroing matters, since every field not set below must read as null or 0 when the payload
    // is released. The udn is then stored through a char**, which requires it to be the first
    // member of each payload type listed in payload_size.
    void* payload = mbmw_calloc(1, payload_size(message->id));
    if (payload == nullptr)
        return -3;
    *static_cast<char**>(payload) = MBM_strdup(udn);
    set_failure_error(message->id, payload);
    return answer(message, -1, payload, true);
}

using control_fn = int (*)(void* request, uint32_t handle);

// The device answers later: the command waits in the registry under its handle. It is
// registered before the request goes out, so an answer given at once (a cached one) finds it.
int action_handler(dmc_msg_t* message, control_fn control)
{
    // The handlers share this convention: -2 means there was no usable message, and nothing is
    // answered.
    if (message == nullptr)
        return -2;
    // Stores a copy of the message head, so the command can be answered after the caller's message
    // is gone. If registering fails, no request is sent and the failure is answered at once.
    if (dmc_RegistResponseCmdByValue(message->id, 0, message, DMC_MSG_HEAD_SIZE) != 0)
        return answer_failure(message);
    // The request failed to go out, but the command may already have been answered and taken from
    // the registry. Whoever gets the entry out of the registry gives the answer: if it is still
    // there, it is freed and the failure answered here. If it is gone, a second answer would reach
    // the callback for the same handle, so just -1 is returned.
    if (control(request_of(message), message->handle) != 0) {
        dmc_msg_t* pending = nullptr;
        if (dmc_GetResponseCmdByHandle(message->id, &pending, message->handle) == 0) {
            mbmw_free(pending);
            return answer_failure(message);
        }
        return -1; // answered meanwhile
    }
    return 0;
}

// ---- lifecycle ------------------------------------------------------------------------------

int dmc_MSL_StartApplication(dmc_msg_t* message, int, uint16_t* state)
{
    // Sets up the frame, the application pointer and the two callbacks from payload[1] and
    // payload[2], but just in the idle state. In any other state nothing is set up again, the
    // callbacks passed are ignored, and the command is still answered with 0.
    if (message == nullptr)
        return -2;
    int result = 0;
    if (*state == DMC_STATE_IDLE) {
        (void)dmc_FrameInitialize();
        (void)dmc_APP_SetAppPtr();
        (void)dmcsys_SetMainNotificationFunction(
            reinterpret_cast<dmc_notification_fn>(message->payload[1]));
        (void)dmcsys_SetMainRequestFunction(reinterpret_cast<dmc_request_fn>(message->payload[2]));
        // The only step whose outcome is reported; the results of the four calls above are
        // dropped.
        result = dmc_InitResponseCmd();
    }
    return answer(message, result, nullptr, false);
}

int dmc_MSL_StopApplication(dmc_msg_t* message, int, uint16_t* state)
{
    if (message == nullptr)
        return -2;
    // The frame may be torn down in the idle state only, and among these handlers
    // dmc_MSL_StopController is the one that returns to it. A running controller therefore has to
    // be stopped first; otherwise the answer is -5.
    const int result = *state == DMC_STATE_IDLE ? dmc_FrameTerminate() : -5;
    return answer(message, result, nullptr, false);
}

// Asks the application for the "shared" setting through a function pointer carried in the message:
// payload[1] is the function and payload[0] its context. With no function the setting is 0 and the
// result is 0, so the query is optional.
int shared_query(const dmc_msg_t* message, int* shared)
{
    using query_fn = int (*)(uintptr_t context, int* out);
    auto query = reinterpret_cast<query_fn>(message->payload[1]);
    *shared = 0;
    return query != nullptr ? query(message->payload[0], shared) : 0;
}

int dmc_MSL_StartController(dmc_msg_t* message, int, uint16_t* state)
{
    if (message == nullptr)
        return -2;
    int shared = 0;
    // On a successful start this is the result that gets answered, so an error from the query
    // shows up there even though the controller is running.
    int result = shared_query(message, &shared);
    int port = MDMC_DEFAULT_PORT;
    const auto address = static_cast<uint32_t>(message->payload[2]);
    // Starting a running controller restarts it, so the old instance is shut down first. If that
    // leads to dmc_MSL_StopControllerRES while no stop is pending, the saved id is 0 and nothing
    // is answered.
    if (*state == DMC_STATE_SERVICE)
        (void)mdmc_final(dmc_MSL_StopControllerRES, shared);
    if (mdmc_init(address, shared, &port) == 0) {
        *state = DMC_STATE_SERVICE;
    } else {
        // A failed start overrides the query's result and reports port 0, so the receiver never
        // takes the default port for one in use.
        result = -1;
        port = 0;
    }
    // The payload here is the port number itself, cast to a pointer, not an address. Port 50000
    // travels as the pointer value 50000, which is why free_res must skip the payload of
    // DMC_StartController.
    return answer(
        message, result, reinterpret_cast<void*>(static_cast<uintptr_t>(port & 0xFFFF)), true);
}

int dmc_MSL_StopController(dmc_msg_t* message, int, uint16_t* state)
{
    if (message == nullptr)
        return -2;
    // A stop makes sense only while the controller runs; otherwise -5 is answered at once and no
    // stop is recorded.
    if (*state != DMC_STATE_SERVICE)
        return answer(message, -5, nullptr, false);
    // Saved before mdmc_final is called, because the completion callback handed to it finds the
    // message to answer only through this copy.
    g_stop_controller = *message;
    int shared = 0;
    shared_query(message, &shared);
    if (mdmc_final(dmc_MSL_StopControllerRES, shared) != 0) {
        // The failure is answered right here, so the copy is cleared first; a late call of
        // dmc_MSL_StopControllerRES then finds id 0 and cannot answer a second time.
        g_stop_controller = dmc_msg_t{};
        return answer(message, -1, nullptr, false);
    }
    *state = DMC_STATE_IDLE;
    // A return of 0 means the stop was accepted. The answer itself comes from
    // dmc_MSL_StopControllerRES.
    return 0;
}

// Writes the status into an int supplied by the caller: the response buffer must already hold a
// payload pointer to it. Any state but idle gives 1, idle gives 0. It does not go through
// answer(), which would overwrite that pointer.
int dmc_DMC_GetStatus(dmc_msg_t* message, int, uint16_t* state)
{
    if (message == nullptr)
        return -2;
    if (message->response == nullptr)
        return 0;
    dmc_rsp_t local{};
    auto* response = message->response_buffer != nullptr
        ? static_cast<dmc_rsp_t*>(message->response_buffer)
        : &local;
    // With no response buffer the local record is zeroed, its payload is null, and the callback
    // gets the result 0 without a status.
    if (response->payload != nullptr)
        *static_cast<int*>(response->payload) = *state != DMC_STATE_IDLE ? 1 : 0;
    response->id = message->id;
    response->handle = message->handle;
    response->result = 0;
    // The int belongs to the caller, so there is no payload for the receiver to release through
    // this response.
    response->free = nullptr;
    message->response(response, sizeof(dmc_rsp_t), nullptr);
    return 0;
}

// ---- device handlers answered at once ------------------------------------------------------

int dmc_MSL_SelectDevice(dmc_msg_t* message, int, uint16_t*)
{
    if (message == nullptr)
        return -2;
    auto* request = static_cast<mdmc_select_request*>(request_of(message));
    // Any error of the control call is folded into -1, and the same value goes into both the
    // response's result and the payload's error.
    const int rc = mdmc_control_selectdevice(request) == 0 ? 0 : -1;
    auto* payload = static_cast<mdmc_select_result*>(mbmw_calloc(1, sizeof(mdmc_select_result)));
    if (payload == nullptr)
        return -3;
    // The udn is duplicated because the request stays with the message and is released with it by
    // free_msg, while the payload lives on with the response.
    payload->udn
        = request != nullptr && request->udn != nullptr ? MBM_strdup(request->udn) : nullptr;
    payload->error = rc;
    payload->subscribe = request != nullptr ? request->subscribe : 0;
    return answer(message, rc, payload, true);
}

int dmc_MSL_GetServiceDesc(dmc_msg_t* message, int, uint16_t*)
{
    if (message == nullptr)
        return -2;
    // Only the result of asking for the description is answered here; the description itself
    // reaches the application in a DMC_UpdateServiceDesc notification.
    auto* request = static_cast<udn_request*>(request_of(message));
    const int rc = mdmc_control_get_servicedesc(request) == 0 ? 0 : -1;
    auto* payload = static_cast<dmc_action_result*>(mbmw_calloc(1, sizeof(dmc_action_result)));
    if (payload == nullptr)
        return -3;
    payload->udn
        = request != nullptr && request->udn != nullptr ? MBM_strdup(request->udn) : nullptr;
    payload->error = rc;
    return answer(message, rc, payload, true);
}

int dmc_MSL_DeviceSearch(dmc_msg_t* message, int, uint16_t*)
{
    if (message == nullptr)
        return -2;
    const int rc
        = mdmc_device_search(static_cast<mdmc_search_request*>(request_of(message))) == 0 ? 0 : -1;
    return answer(message, rc, nullptr, false);
}

// ---- action handlers ------------------------------------------------------------------------

#define DMC_ACTION_HANDLER(name, control)                                                          \
    int name(dmc_msg_t* message, int, uint16_t*) { return action_handler(message, control); }

// Each line below makes one handler that differs only in its control function. That function
// receives the request and the handle but not the message id. Commands sharing one, such as
// DMC_MediaFastForward and DMC_MediaRewind, still wait in the registry under their own ids, so
// each is answered as the command that was sent.
DMC_ACTION_HANDLER(dmc_MSL_GetProtocolInfo, mdmc_control_get_protocolinfo)
DMC_ACTION_HANDLER(dmc_MSL_GetSearchCapabilities, mdmc_control_get_search_capabilities)
DMC_ACTION_HANDLER(dmc_MSL_GetSortCapabilities, mdmc_control_get_sort_capabilities)
DMC_ACTION_HANDLER(dmc_MSL_GetSystemUpdateID, mdmc_control_get_system_udateid)
DMC_ACTION_HANDLER(dmc_MSL_Browse, mdmc_control_browse)
DMC_ACTION_HANDLER(dmc_MSL_Search, mdmc_control_search)
DMC_ACTION_HANDLER(dmc_MSL_SetAVTranportURI, mdmc_control_seturi)
DMC_ACTION_HANDLER(dmc_MSL_GetMediaInfo, mdmc_control_get_mediainfo)
DMC_ACTION_HANDLER(dmc_MSL_GetTransportInfo, mdmc_control_get_transportinfo)
DMC_ACTION_HANDLER(dmc_MSL_GetPositionInfo, mdmc_control_get_positioninfo)
DMC_ACTION_HANDLER(dmc_MSL_GetDeviceCapabilities, mdmc_control_get_devicecapabilities)
DMC_ACTION_HANDLER(dmc_MSL_GetTransportSettings, mdmc_control_get_transportsettings)
DMC_ACTION_HANDLER(dmc_MSL_MediaStop, mdmc_control_stop)
DMC_ACTION_HANDLER(dmc_MSL_MediaPlay, mdmc_control_play)
DMC_ACTION_HANDLER(dmc_MSL_MediaPause, mdmc_control_pause)
DMC_ACTION_HANDLER(dmc_MSL_MediaSeek, mdmc_control_seek)
DMC_ACTION_HANDLER(dmc_MSL_NextMediaPlay, mdmc_control_next)
DMC_ACTION_HANDLER(dmc_MSL_PrevMediaPlay, mdmc_control_prev)
DMC_ACTION_HANDLER(dmc_MSL_Next, mdmc_control_next)
DMC_ACTION_HANDLER(dmc_MSL_Previous, mdmc_control_prev)
DMC_ACTION_HANDLER(dmc_MSL_MediaFastFoward, mdmc_control_changeplayspeed)
DMC_ACTION_HANDLER(dmc_MSL_MediaRewind, mdmc_control_changeplayspeed)
DMC_ACTION_HANDLER(dmc_MSL_SetPlayMode, mdmc_control_set_playmode)
DMC_ACTION_HANDLER(dmc_MSL_ListPresets, mdmc_control_list_presets)
DMC_ACTION_HANDLER(dmc_MSL_SelectPreset, mdmc_control_select_preset)
DMC_ACTION_HANDLER(dmc_MSL_GetMute, mdmc_control_get_mute)
DMC_ACTION_HANDLER(dmc_MSL_SetMute, mdmc_control_set_mute)
DMC_ACTION_HANDLER(dmc_MSL_GetVolume, mdmc_control_get_volume)
DMC_ACTION_HANDLER(dmc_MSL_SetVolume, mdmc_control_set_volume)

// ---- the controller's own messages ----------------------------------------------------------

int own_answer(dmc_msg_t* message, int result)
{
    if (message->response != nullptr)
        answer(message, result, nullptr, false);
    return result;
}

// payload[1] holds the discovery record and must not be null. The record stays with the message:
// free_msg releases it after the handler has run.
int dmc_PNP_DeviceDiscovery(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[1] == 0)
        return -2;
    return own_answer(m,
        mdmc_discovery_process(
            reinterpret_cast<mdmc_discovery_info*>(m->payload[1]), m->payload[0]));
}

int dmc_PNP_DeviceLeave(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[1] == 0)
        return -2;
    return own_answer(m,
        mdmc_leave_process(reinterpret_cast<mdmc_discovery_info*>(m->payload[1]), m->payload[0]));
}

int dmc_PNP_EventNotify(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[1] == 0)
        return -2;
    return own_answer(m,
        mdmc_event_received_process(
            reinterpret_cast<mdmc_event_info*>(m->payload[1]), m->payload[0]));
}

int dmc_PNP_Subscribe(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[1] == 0)
        return -2;
    return own_answer(m,
        mdmc_subscribe_update_process(
            reinterpret_cast<mdmc_subscribe_info*>(m->payload[1]), m->payload[0]));
}

// Slots 0 and 1 are plain integers, slot 2 is the action's cookie and slot 3 the completion
// record; both pointers are required. Of the two, free_msg releases only the completion record.
int dmc_PNP_ActionComplete(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[2] == 0 || m->payload[3] == 0)
        return -2;
    return own_answer(m,
        mdmc_action_complete_process(static_cast<int>(m->payload[0]),
            static_cast<int>(m->payload[1]), reinterpret_cast<mdmc_completion_info*>(m->payload[3]),
            reinterpret_cast<upnpcp_action_cookie*>(m->payload[2])));
}

int dmc_PNP_TimeoutCheck(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr)
        return -2;
    (void)mdmc_verify_timeout_process(static_cast<int>(m->payload[0]));
    // The outcome of the timeout check is dropped, so this message is answered with 0 whatever the
    // check found.
    return own_answer(m, 0);
}

int dmc_PNP_AddDevice(dmc_msg_t* m, int, uint16_t*)
{
    if (m == nullptr || m->payload[0] == 0)
        return -2;
    return own_answer(m,
        mdmc_discovery_add_device_process(reinterpret_cast<mdmc_add_device_info*>(m->payload[0])));
}

// ---- free handlers ----------------------------------------------------------------------------

int free_msg(void* record)
{
    auto* message = static_cast<dmc_msg_t*>(record);
    switch (message->id) {
    case DMC_DeviceDiscovery:
    case DMC_DeviceLeave:
        mdmc_discovery_info_free(reinterpret_cast<mdmc_discovery_info*>(message->payload[1]));
        break;
    case DMC_EventNotify: {
        auto* e = reinterpret_cast<mdmc_event_info*>(message->payload[1]);
        if (e != nullptr) {
            if (e->variables != nullptr)
                ixmlDocument_free(e->variables);
            mbmw_free(e->sid);
            mbmw_free(e);
            // Comes last, once the event's document, sid and record are all freed, so that the
            // listener is not told to go on while this event still holds memory. An event message
            // without a record makes no such call.
            upnpcp_gena_released(); // the listener may hand on another
        }
        break;
    }
    case DMC_Subscribe: {
        auto* s = reinterpret_cast<mdmc_subscribe_info*>(message->payload[1]);
        if (s != nullptr) {
            mbmw_free(s->sid);
            mbmw_free(s->publisher);
            mbmw_free(s);
        }
        break;
    }
    case DMC_ActionComplete: {
        auto* c = reinterpret_cast<mdmc_completion_info*>(message->payload[3]);
        if (c != nullptr) {
            mbmw_free(c->control_url);
            // The XML documents belong to the completion record and need ixmlDocument_free, which
            // releases the whole node tree; mbmw_free is for the strings and the record.
            if (c->request != nullptr)
                ixmlDocument_free(c->request);
            if (c->result != nullptr)
                ixmlDocument_free(c->result);
            mbmw_free(c);
        }
        break;
    }
    case DMC_AddDevice: {
        auto* a = reinterpret_cast<mdmc_add_device_info*>(message->payload[0]);
        if (a != nullptr) {
            if (a->description != nullptr)
                ixmlDocument_free(a->description);
            mbmw_free(a->udn);
            mbmw_free(a->location);
            mbmw_free(a);
        }
        break;
    }
    default:
        dmc_free_request(message->id, request_of(message));
        break;
    }
    // Clearing the slots makes a second call on a message that is not owned harmless for the
    // pointers: each case then finds null. It has to happen before the message itself is freed.
    message->payload[0] = message->payload[1] = message->payload[2] = message->payload[3] = 0;
    if (message->owned)
        mbmw_free(message);
    return 0;
}

int free_res(void* record)
{
    auto* response = static_cast<dmc_rsp_t*>(record);
    // For DMC_StartController the payload is a port number in pointer form, so it must not be
    // treated as memory.
    if (response->payload != nullptr && response->id != DMC_StartController)
        upnpcp_free_payload(response->id, response->payload);
    response->payload = nullptr;
    if (response->owned)
        mbmw_free(response);
    return 0;
}

int free_noti(void* record)
{
    auto* noti = static_cast<dmc_noti_t*>(record);
    dmc_free_notification_payload(noti->id, noti->payload);
    noti->payload = nullptr;
    if (noti->owned)
        mbmw_free(noti);
    return 0;
}

int free_ind(void* record)
{
    // Indications use the same record type as responses, but their payload is a media resource,
    // released by type: first the contents, then the block itself.
    auto* indication = static_cast<dmc_rsp_t*>(record);
    if (indication->payload != nullptr) {
        if (indication->id == DMC_GetResourcePath)
            free_media_resource_path(static_cast<media_resourcepathinfo_t*>(indication->payload));
        else
            free_media_resource_info(static_cast<media_resource_info_t*>(indication->payload));
        mbmw_free(indication->payload);
    }
    indication->payload = nullptr;
    if (indication->owned)
        mbmw_free(indication);
    return 0;
}

// clang-format off
const dmc_handler_entry kApiHandlers[] = {{DMC_GetStatus, dmc_DMC_GetStatus}};

// A command missing from the table of the current state has no handler there. While idle only
// these three are listed, so the device commands become available with the service state.
const dmc_handler_entry kIdleHandlers[] = {
    {DMC_StartApplication, dmc_MSL_StartApplication},
    {DMC_StopApplication, dmc_MSL_StopApplication},
    {DMC_StartController, dmc_MSL_StartController},
};

// A new command needs a row here, and also a case in dmc_free_request if its request holds more
// than a udn. The row count is computed in kStates, so nothing else changes for this table.
const dmc_handler_entry kServiceHandlers[] = {
    {DMC_StartApplication, dmc_MSL_StartApplication},
    {DMC_StopApplication, dmc_MSL_StopApplication},
    {DMC_StartController, dmc_MSL_StartController},
    {DMC_StopController, dmc_MSL_StopController},
    {DMC_SelectDevice, dmc_MSL_SelectDevice},
    {DMC_GetServiceDesc, dmc_MSL_GetServiceDesc},
    {DMC_GetProtocolInfo, dmc_MSL_GetProtocolInfo},
    {DMC_GetSearchCapabilities, dmc_MSL_GetSearchCapabilities},
    {DMC_GetSortCapabilities, dmc_MSL_GetSortCapabilities},
    {DMC_GetSystemUpdateID, dmc_MSL_GetSystemUpdateID},
    {DMC_Browse, dmc_MSL_Browse},
    {DMC_Search, dmc_MSL_Search},
    {DMC_SetAVTransportURI, dmc_MSL_SetAVTranportURI},
    {DMC_GetMediaInfo, dmc_MSL_GetMediaInfo},
    {DMC_GetTransportInfo, dmc_MSL_GetTransportInfo},
    {DMC_GetPositionInfo, dmc_MSL_GetPositionInfo},
    {DMC_GetDeviceCapabilities, dmc_MSL_GetDeviceCapabilities},
    {DMC_GetTransportSettings, dmc_MSL_GetTransportSettings},
    {DMC_MediaStop, dmc_MSL_MediaStop},
    {DMC_MediaPlay, dmc_MSL_MediaPlay},
    {DMC_MediaPause, dmc_MSL_MediaPause},
    {DMC_MediaSeek, dmc_MSL_MediaSeek},
    {DMC_NextMediaPlay, dmc_MSL_NextMediaPlay},
    {DMC_PrevMediaPlay, dmc_MSL_PrevMediaPlay},
    {DMC_Next, dmc_MSL_Next},
    {DMC_Previous, dmc_MSL_Previous},
    {DMC_MediaFastForward, dmc_MSL_MediaFastFoward},
    {DMC_MediaRewind, dmc_MSL_MediaRewind},
    {DMC_SetPlayMode, dmc_MSL_SetPlayMode},
    {DMC_ListPresets, dmc_MSL_ListPresets},
    {DMC_SelectPreset, dmc_MSL_SelectPreset},
    {DMC_GetMute, dmc_MSL_GetMute},
    {DMC_SetMute, dmc_MSL_SetMute},
    {DMC_GetVolume, dmc_MSL_GetVolume},
    {DMC_SetVolume, dmc_MSL_SetVolume},
    {DMC_DeviceSearch, dmc_MSL_DeviceSearch},
    {DMC_DeviceDiscovery, dmc_PNP_DeviceDiscovery},
    {DMC_DeviceLeave, dmc_PNP_DeviceLeave},
    {DMC_EventNotify, dmc_PNP_EventNotify},
    {DMC_Subscribe, dmc_PNP_Subscribe},
    {DMC_ActionComplete, dmc_PNP_ActionComplete},
    {DMC_TimeoutCheck, dmc_PNP_TimeoutCheck},
    {DMC_AddDevice, dmc_PNP_AddDevice},
};

// The two lifecycle commands remain listed here, but with a state other than idle the start
// changes nothing and the stop is answered with -5.
const dmc_handler_entry kCloseHandlers[] = {
    {DMC_StartApplication, dmc_MSL_StartApplication},
    {DMC_StopApplication, dmc_MSL_StopApplication},
};

// The counts 3 and 2 are typed by hand, so a row added to kIdleHandlers or kCloseHandlers is not
// seen until its count is raised too.
const dmc_state_entry kStates[] = {
    {"IDLE", 3, kIdleHandlers},
    {"SERVICE", static_cast<int>(sizeof(kServiceHandlers) / sizeof(kServiceHandlers[0])), kServiceHandlers},
    {"CLOSE", 2, kCloseHandlers},
};

const dmc_control_entry kFrame[] = {{0, dmc_FrameInitialize}, {1, dmc_FrameTerminate}};

// The first 31 ids are the same as in kResFreeIds; the last seven have a free handler for the
// message but none for a response.
constexpr uint32_t kMsgFreeIds[] = {645, 646, 647, 652, 653, 656, 658, 659, 677, 679, 681, 682,
    683, 684, 685, 686, 687, 689, 690, 691, 692, 693, 694, 695, 696, 702, 703, 728, 729, 730, 731,
    759, 760, 761, 763, 764, 765, 767};
constexpr uint32_t kResFreeIds[] = {645, 646, 647, 652, 653, 656, 658, 659, 677, 679, 681, 682,
    683, 684, 685, 686, 687, 689, 690, 691, 692, 693, 694, 695, 696, 702, 703, 728, 729, 730, 731};
// clang-format on

template <size_t N> struct FreeTable {
    // A plain array inside the struct, so that dmcTable can point straight at the rows. The empty
    // initialiser on the constructor is needed before C++20, where a constexpr constructor must
    // initialise every member.
    dmc_free_entry rows[N];
    constexpr FreeTable(const uint32_t (&ids)[N], dmc_free_fn function) : rows{}
    {
        for (size_t i = 0; i < N; ++i)
            rows[i] = {ids[i], function};
    }
};

// The sizes 38 and 31 are checked by the compiler, because the constructor takes a reference to an
// array of exactly N ids. The same numbers in dmcTable are not checked and must be changed by
// hand.
const FreeTable<38> kFreeMsg(kMsgFreeIds, free_msg);
const FreeTable<31> kFreeRes(kResFreeIds, free_res);
const dmc_free_entry kFreeNot[]
    = {{771, free_noti}, {772, free_noti}, {773, free_noti}, {775, free_noti}, {776, free_noti}};
const dmc_free_entry kFreeInd[] = {{779, free_ind}, {780, free_ind}};

const dmc_control_entry kSemaphores[] = {{0, dmc_SemaphoreInitialize}, {1, dmc_SemaphoreTerminate},
    {2, dmc_SemaphoreOpenSetNotification}, {3, dmc_SemaphoreCloseSetNotification}};
const dmc_control_entry kTimers[] = {{0, dmc_TimerInitialize}, {1, dmc_TimerTerminate}};

dmc_context_handlers g_context_handlers = {mdmc_timer_loop, nullptr};

} // namespace

// The fields are filled by position, mostly as a row count followed by its table, with 0 and
// nullptr for a table that is absent. A count larger than its table would let a lookup run past
// the end, and a smaller one would hide the last rows.
dmc_main_table dmcTable = {
    1,
    kApiHandlers,
    0,
    nullptr,
    0,
    nullptr,
    3,
    kStates,
    0,
    nullptr,
    2,
    kFrame,
    38,
    kFreeMsg.rows,
    5,
    kFreeNot,
    0,
    nullptr,
    2,
    kFreeInd,
    31,
    kFreeRes.rows,
    4,
    kSemaphores,
    2,
    kTimers,
    0,
    nullptr,
    &g_context_handlers,
    nullptr,
    nullptr,
    0,
    0,
};

int dmc_MSL_StopControllerRES(int result)
{
    // Covers a shutdown that no StopController asked for, such as the one dmc_MSL_StartController
    // makes when it restarts.
    if (g_stop_controller.id == 0)
        return 0;
    // The copy is taken and the global cleared before answering, so a callback that leads back
    // here, or a new stop begun from it, does not meet the old message.
    dmc_msg_t kept = g_stop_controller;
    g_stop_controller = dmc_msg_t{};
    // Makes answer() build the response in its own local record instead of the buffer given with
    // the original command, whose handler has long returned by then or may have.
    kept.response_buffer = nullptr;
    return answer(&kept, result, nullptr, false);
}

// Frees the strings of a request and then the request itself, so it must be called once per
// request, and its pointer must not be used afterwards. A null request gives -2, which free_msg
// ignores.
int dmc_free_request(uint32_t id, void* request)
{
    if (request == nullptr)
        return -2;
    switch (id) {
    case DMC_Browse: {
        auto* r = static_cast<cds_browse_request*>(request);
        for (char* t : {r->udn, r->object, r->filter, r->sort})
            mbmw_free(t);
        break;
    }
    case DMC_Search: {
        auto* r = static_cast<cds_search_request*>(request);
        for (char* t : {r->udn, r->container, r->criteria, r->filter, r->sort})
            mbmw_free(t);
        break;
    }
    case DMC_SetAVTransportURI: {
        auto* r = static_cast<avt_seturi_request*>(request);
        mbmw_free(r->udn);
        mbmw_free(r->uri);
        // The metadata is optional and is released in two steps: free_media_metadata for its
        // contents, then mbmw_free for the block.
        if (r->metadata != nullptr) {
            free_media_metadata(r->metadata);
            mbmw_free(r->metadata);
        }
        break;
    }
    case DMC_MediaSeek: {
        auto* r = static_cast<avt_seek_request*>(request);
        for (char* t : {r->udn, r->unit, r->target})
            mbmw_free(t);
        break;
    }
    // These requests share one layout with a second string, url. A command left out of this list
    // would fall to the default case, which frees only the udn, and the url would leak.
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay:
    case DMC_MediaFastForward:
    case DMC_MediaRewind:
    case DMC_SetPlayMode:
    case DMC_SelectPreset: {
        auto* r = static_cast<mdmc_url_request*>(request);
        mbmw_free(r->udn);
        mbmw_free(r->url);
        break;
    }
    case DMC_DeviceSearch:
        mbmw_free(static_cast<mdmc_search_request*>(request)->target);
        break;
    // Treats the request as one whose only string is the udn, which is right for plain commands
    // such as DMC_MediaPlay. A request with further strings needs its own case above.
    default:
        mbmw_free(static_cast<udn_request*>(request)->udn);
        break;
    }
    mbmw_free(request);
    return 0;
}

int dmc_free_notification_payload(uint32_t id, void* payload)
{
    if (payload == nullptr)
        return -2;
    switch (id) {
    // Device and service event payloads go entirely to their own free functions and return from
    // there; the mbmw_free at the end is for the other types only, and reaching it as well would
    // touch the payload again.
    case DMC_UpdateDevice:
        return upnpcp_device_info_free(static_cast<upnpcp_device_info*>(payload));
    case DMC_UpdateServiceState:
        return upnpcp_service_event_free(static_cast<upnpcp_service_event*>(payload));
    case DMC_UpdateServiceDesc: {
        auto* noti = static_cast<mdmc_service_desc_noti*>(payload);
        mbmw_free(noti->udn);
        mbmw_free(noti->actions);
        break;
    }
    // The remaining notifications are read as mdmc_remove_noti, so a new notification with another
    // layout needs its own case before this one.
    default:
        mbmw_free(static_cast<mdmc_remove_noti*>(payload)->udn);
        break;
    }
    mbmw_free(payload);
    return 0;
}
