// The adaptation layer: builders that copy the application's requests into controller messages,
// the lifecycle flags, the function commands, and the way up (answers, notifications and the
// synchronous local-resource requests), including MediaPlay chained as SetAVTransportURI + Play.
#include "msl_adapt.h"

#include "mbm_debug.h"
#include "mbmw_os.h"
#include "media_vdir.h"

#include <atomic>
#include <cstring>

namespace {

// Carries requests from the application down to the message system and brings answers and events
// back up. MSL_Adapt_Function acts at once on the calling thread, while MSL_Adapt_SetMessege posts
// a copied request whose answer arrives later in MSL_DMCResponseCB. The flags tie the two sides
// together: runtime, frame, application and controller come up in that order, posting a start or
// stop changes a flag, and its answer completes the change. Resource requests run the other way:
// MSL_DMCRequestCB saves who asked, and the application's reply, posted with the same id, is
// matched to that entry.
std::atomic<uint32_t> g_flags{0};
// Raised by init_sys_resource and lowered by release_runtime; mbmw_release is called only when no
// more than one user is left.
int8_t g_users = 0;
msl_delivery_fn g_delivery = nullptr;

// Keeps what is needed to answer a resource request after MSL_DMCRequestCB has returned. An entry
// without a response function means that nobody is waiting.
struct saved_request {
    uint32_t id;
    uint32_t handle;
    dmc_response_fn response;
    void* response_buffer;
    void* user_data;
    uint16_t owned;
};
// Slot 0 belongs to DMC_GetResourcePath and slot 1 to DMC_GetResourceInfo, so one request of each
// kind can be pending.
saved_request g_saved[2]; // 779, 780

using continuation_fn = int (*)(dmc_rsp_t* response);
// Set by a MediaPlay that first has to set a URI, and taken out by the next SetAVTransportURI
// answer, so it runs at most once.
std::atomic<continuation_fn> g_continuation{nullptr};
// Tells the answer of a chained MediaPlay whether a stop was asked for in the meantime:
// SetAVTransportURI and MediaStop each write their id here, and the later one wins.
std::atomic<uint32_t> g_last_transport{0};

void set_flags(uint32_t bits) { g_flags.fetch_or(bits); }
void clear_flags(uint32_t bits) { g_flags.fetch_and(~bits); }
// True only when all the given bits are set: with flags 0x03, asking for 0x06 finds 0x02 and gives
// false. wait_clear differs, as a single set bit keeps it waiting.
bool has(uint32_t bits) { return (g_flags.load() & bits) == bits; }

char* dup(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

int deliver(uint32_t id, uint32_t handle, int result, void* payload)
{
    // Without an installed delivery function the result is -1, the same as an application that did
    // not take the item.
    return g_delivery != nullptr ? g_delivery(id, handle, result, payload) : -1;
}

// Each message names MSL_DMCResponseCB as its response function, so the answers to all posted
// commands meet there. The payload words hold either a pointer to a copied request or a plain
// number, depending on the command.
int post(
    uint32_t id, uint32_t handle, int urgent, uintptr_t w0 = 0, uintptr_t w1 = 0, uintptr_t w2 = 0)
{
    dmc_msg_t message{};
    message.id = id;
    message.handle = handle;
    message.response = MSL_DMCResponseCB;
    message.payload[0] = w0;
    message.payload[1] = w1;
    message.payload[2] = w2;
    const int64_t rc = DMC_SetMessage(&message, sizeof(message), DMC_MODE_ASYNC, urgent);
    // Only 0 and -2 pass through; another failure, such as -7, becomes -1.
    return rc == 0 ? 0 : rc == -2 ? -2 : -1;
}

// The block is zeroed and no constructor runs, so T must be a plain record; fields that are not
// filled in stay null or 0.
template <typename T> T* alloc() { return static_cast<T*>(mbmw_calloc(1, sizeof(T))); }

// Copy {UDN} of the commands whose record is only a device.
udn_request* copy_udn(const void* record)
{
    // A missing record gives a null payload, not an error. Commands that must have a device, such
    // as MediaStop, test the record before they call this.
    if (record == nullptr)
        return nullptr;
    auto* copy = alloc<udn_request>();
    if (copy != nullptr)
        copy->udn = dup(static_cast<const udn_request*>(record)->udn);
    return copy;
}

media_metadata_t* copy_metadata(const media_metadata_t* source)
{
    if (source == nullptr)
        return nullptr;
    auto* copy = alloc<media_metadata_t>();
    if (copy != nullptr && copy_media_metadata(copy, source) != 0) {
        // A failed copy may be partly filled, so its members are released before the record
        // itself.
        free_media_metadata(copy);
        mbmw_free(copy);
        return nullptr;
    }
    return copy;
}

int queue_seturi(uint32_t handle, const char* udn, const char* url, const media_metadata_t* m)
{
    auto* copy = alloc<avt_seturi_request>();
    if (copy != nullptr) {
        copy->udn = dup(udn);
        copy->uri = dup(url);
        copy->metadata = copy_metadata(m);
    }
    // Set before the message is posted, because the answer may be handled on another thread before
    // post returns.
    g_last_transport = DMC_SetAVTransportURI;
    return post(DMC_SetAVTransportURI, handle, 0, reinterpret_cast<uintptr_t>(copy));
}

int queue_play(uint32_t handle, const char* udn, int speed)
{
    auto* copy = alloc<avt_play_request>();
    if (copy != nullptr) {
        copy->udn = dup(udn);
        copy->speed = speed;
    }
    return post(DMC_MediaPlay, handle, 0, reinterpret_cast<uintptr_t>(copy));
}

// The SetAVTransportURI answer of a MediaPlay: Play follows, or the MediaPlay answer fails.
int mediaplay_after_seturi(dmc_rsp_t* response)
{
    // Runs in place of the normal delivery of the SetAVTransportURI answer, so the application
    // hears of its MediaPlay under that id alone.
    auto* result = static_cast<dmc_action_result*>(response->payload);
    if (result == nullptr) {
        // SetAVTransportURI failed before it had a device to answer for (no renderer named):
        // the MediaPlay is answered all the same, without data.
        g_last_transport = 0;
        deliver(DMC_MediaPlay, response->handle, response->result != 0 ? response->result : -1,
            nullptr);
        return -1;
    }
    int rc = 0;
    if (g_last_transport.load() == DMC_MediaStop) {
        // The application stopped in between: the MediaPlay ends here.
        result->error = -1;
        // The result is released below with upnpcp_free_payload. It is taken out of the response
        // first, so that the caller's free_response does not meet it a second time.
        response->payload = nullptr;
        rc = deliver(DMC_MediaPlay, response->handle, -1, result);
        upnpcp_free_payload(DMC_MediaPlay, result);
    } else if (response->result == 0 && result->error == 0) {
        // Here the result stays with the response and is released with it, which is why queue_play
        // makes its own copy of the device name.
        rc = queue_play(response->handle, result->udn, 1);
    } else {
        response->payload = nullptr;
        // A call can succeed while the device reports an error: with response result 0 and
        // result->error 5, the application gets result 0 and finds the 5 in the payload.
        rc = deliver(DMC_MediaPlay, response->handle, response->result, result);
        upnpcp_free_payload(DMC_MediaPlay, result);
    }
    g_last_transport = 0;
    return rc;
}

void free_response(dmc_rsp_t* response)
{
    // The response's own free function takes precedence over the owned mark. With neither, the
    // storage belongs to someone else and is left alone.
    if (response->free != nullptr)
        response->free(response);
    else if (response->owned)
        mbmw_free(response);
}

// Polls until the flags in `bits` are clear (the teardown waits for answers of its stops).
void wait_clear(uint32_t bits, unsigned microseconds)
{
    // There is no time-out; the loop ends when an answer clears the flags. It must therefore not
    // run on the thread that handles those answers.
    while ((g_flags.load() & bits) != 0)
        mbmw_usleep(microseconds);
}

int release_runtime()
{
    if (!has(MSL_FLAG_RUNTIME))
        return -5;
    // While other users remain, only the count drops and the runtime stays up.
    if (g_users > 1) {
        --g_users;
        return 0;
    }
    const int rc = mbmw_release();
    if (rc == 0)
        clear_flags(MSL_FLAG_RUNTIME);
    --g_users;
    return rc;
}

int disable_frame()
{
    if (!has(MSL_FLAG_FRAME))
        return -5;
    // The flag is cleared only on success, so after a failure the frame still counts as enabled
    // and the call can be repeated.
    const int rc = DMC_DisableFrame();
    if (rc == 0)
        clear_flags(MSL_FLAG_FRAME);
    return rc;
}

int init_sys_resource(uint32_t handle)
{
    // The message system loads the controller's dispatch table at the first StartApplication.
    dmcsys_BindDispatchTable(mediasys_GetMainTable());
    // A repeated initialisation takes the running system down and starts afresh. With only the
    // runtime up, release_runtime lowers g_users from 1 to 0, and the code below initialises again
    // and returns it to 1.
    if (g_flags.load() != 0) {
        // While this flag is set, the answers to the stops posted below are not delivered, since
        // the application did not ask for them. Clearing g_flags at the end lifts this.
        set_flags(MSL_FLAG_TEARDOWN);
        // A starting application settles first: its answer tells whether it runs, and one
        // that runs is stopped below (its start flag stays set while it runs).
        if (!has(MSL_FLAG_CTRL_RUNNING) && !has(MSL_FLAG_APP_RUNNING) && has(MSL_FLAG_FRAME)) {
            while (has(MSL_FLAG_APP_STARTING) && !has(MSL_FLAG_APP_RUNNING))
                mbmw_usleep(10);
        }
        if (has(MSL_FLAG_CTRL_RUNNING) || has(MSL_FLAG_APP_RUNNING)) {
            // A controller still starting is stopped as soon as it runs: a start that
            // succeeds would otherwise keep the teardown waiting for ever.
            bool stop_sent = false;
            // The starting flag outlives a successful start and clears with a failed start or a
            // successful stop. A start that succeeds sets the running flag, the loop then posts
            // one stop, and the answer to that stop ends the loop.
            while ((g_flags.load() & MSL_FLAG_CTRL_STARTING) != 0) {
                if (!stop_sent && has(MSL_FLAG_CTRL_RUNNING)) {
                    clear_flags(MSL_FLAG_CTRL_RUNNING);
                    post(DMC_StopController, handle, 1);
                    stop_sent = true;
                }
                mbmw_usleep(100);
            }
            clear_flags(MSL_FLAG_APP_RUNNING);
            post(DMC_StopApplication, handle, 0);
            // The answer to a successful stop clears this flag. The frame is disabled only after
            // that, and the runtime goes last, the reverse of the order in which they came up.
            wait_clear(MSL_FLAG_APP_STARTING, 10);
            disable_frame();
            release_runtime();
        } else if (has(MSL_FLAG_FRAME)) {
            disable_frame();
            release_runtime();
        } else if (has(MSL_FLAG_RUNTIME)) {
            release_runtime();
        }
        g_flags = 0;
    }
    if (g_users > 0) {
        ++g_users;
        return 0;
    }
    const int rc = mbmw_initialize();
    if (rc == 0)
        set_flags(MSL_FLAG_RUNTIME);
    ++g_users;
    return rc;
}

} // namespace

int msl_set_delivery(msl_delivery_fn delivery)
{
    // Replaces an earlier function; null turns delivery off.
    g_delivery = delivery;
    return 0;
}

// reach-kept: a state query for the tests (nothing in the library needs it)
uint32_t msl_get_flags() { return g_flags.load(); }

dmc_main_table* mediasys_GetMainTable() { return &dmcTable; }

int MSL_Adapt_Function(uint32_t id, uint32_t handle, void* record, int length)
{
    switch (id) {
    case DMC_InitSysResource:
        return init_sys_resource(handle);
    case DMC_ReleaseSysResource:
        return release_runtime();
    case DMC_EnableFrameCmd: {
        // Enabling twice is harmless: the second call returns 0 without reaching DMC_EnableFrame.
        if (has(MSL_FLAG_FRAME))
            return 0;
        if (!has(MSL_FLAG_RUNTIME))
            return -4;
        const int rc = DMC_EnableFrame();
        if (rc == 0)
            set_flags(MSL_FLAG_FRAME);
        return rc;
    }
    case DMC_DisableFrameCmd:
        return disable_frame();
    case DMC_GetIPAddress: {
        auto* r = static_cast<msl_ipaddress_request*>(record);
        if (r == nullptr)
            return -2;
        // The address is written into the caller's own record, so this record is output as well as
        // input and is not copied.
        return mbmw_get_network_ipaddress(&r->address, r->interface_name);
    }
    case DMC_SetLogMask: {
        auto* r = static_cast<msl_logmask_request*>(record);
        if (r == nullptr || length == 0)
            return -2;
        mbmw_printf_mask(static_cast<uint32_t>(r->module), static_cast<uint32_t>(r->level),
            r->format, r->print_enable);
        return 0;
    }
    default:
        return -2;
    }
}

namespace {

// Answers the application's reply to a local-resource request (779 or 780).
int answer_request(int slot, uint32_t id, int error, const void* record)
{
    // Copied out because the slot is emptied before the response function runs.
    saved_request saved = g_saved[slot];
    void* copy = nullptr;
    int result = -1;
    // With an error, or without a record, nothing is copied and the requester gets an answer with
    // a null payload.
    if (record != nullptr && error == 0) {
        if (id == DMC_GetResourcePath) {
            auto* path = alloc<media_resourcepathinfo_t>();
            if (path != nullptr
                && media_vdir_copy_resource_path(
                       path, static_cast<const media_resourcepathinfo_t*>(record))
                    != 0) {
                free_media_resource_path(path);
                mbmw_free(path);
                path = nullptr;
            }
            copy = path;
        } else {
            auto* info = alloc<media_resource_info_t>();
            if (info != nullptr
                && copy_media_resource_info(info, static_cast<const media_resource_info_t*>(record))
                    != 0) {
                free_media_resource_info(info);
                mbmw_free(info);
                info = nullptr;
            }
            copy = info;
        }
        result = copy != nullptr ? 0 : -3;
    }
    if (saved.response == nullptr) {
        // Nobody waits: the copy goes straight back.
        dmc_rsp_t orphan{};
        orphan.id = id;
        orphan.payload = copy;
        dmcsys_FreeIndication(&orphan);
        return -1;
    }
    dmc_rsp_t local{};
    // Without a buffer from the requester the answer lives on this stack frame, so the response
    // function must not keep the pointer after it returns.
    auto* response = saved.response_buffer != nullptr
        ? static_cast<dmc_rsp_t*>(saved.response_buffer)
        : &local;
    response->id = saved.id;
    response->handle = saved.handle;
    // The application's error code goes before the local one: error 7 sends 7 while this function
    // returns -1. With error 0 and a failed copy, -3 is both sent and returned. The value is cut
    // to 16 bits.
    response->result = static_cast<int16_t>(result == 0 ? 0 : (error != 0 ? error : result));
    response->payload = copy;
    response->free = dmcsys_FreeIndication;
    // Emptied before the call below, so that a new request saved while it runs is not wiped, and a
    // second reply finds nobody waiting.
    g_saved[slot] = saved_request{};
    saved.response(response, sizeof(dmc_rsp_t), saved.user_data);
    return result;
}

} // namespace

// Returns before the command is carried out; 0 means that it was posted, not that it succeeded. A
// missing earlier stage gives -5, an unknown id or a missing required record -2, and a failed
// allocation -3 where it is checked. Records and their strings are copied, so the application may
// release its own once this returns.
int MSL_Adapt_SetMessege(uint32_t id, uint32_t handle, intptr_t value, int, int, void* record)
{
    switch (id) {
    case DMC_StartApplication:
        if (!has(MSL_FLAG_FRAME))
            return -5;
        // Set before posting: a start that fails quickly clears this flag in its answer, and
        // setting it afterwards would leave it on for good.
        set_flags(MSL_FLAG_APP_STARTING);
        // The message carries the start value and the two callbacks through which notifications
        // and resource requests come back up.
        return post(id, handle, 0, static_cast<uintptr_t>(value),
            reinterpret_cast<uintptr_t>(MSL_DMCNotificationCB),
            reinterpret_cast<uintptr_t>(MSL_DMCRequestCB));
    case DMC_StopApplication:
        if (!has(MSL_FLAG_APP_RUNNING))
            return -5;
        // Cleared when the stop is posted, not when it is answered, so a second stop in between
        // gets -5.
        clear_flags(MSL_FLAG_APP_RUNNING);
        return post(id, handle, 0);
    case DMC_StartController:
        if (!has(MSL_FLAG_APP_RUNNING))
            return -5;
        set_flags(MSL_FLAG_CTRL_STARTING);
        return post(id, handle, 0, 0, 0, static_cast<uintptr_t>(value));
    case DMC_StopController:
        if (!has(MSL_FLAG_CTRL_RUNNING))
            return -5;
        clear_flags(MSL_FLAG_CTRL_RUNNING);
        return post(id, handle, 1, 0, 0);
    case DMC_SelectDevice: {
        mdmc_select_request* copy = nullptr;
        if (record != nullptr && (copy = alloc<mdmc_select_request>()) != nullptr) {
            *copy = *static_cast<const mdmc_select_request*>(record);
            // The structure copy above still points to the application's string; this replaces it
            // with one that the message can keep.
            copy->udn = dup(copy->udn);
        }
        return post(id, handle, 1, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_GetServiceDesc:
    case DMC_GetProtocolInfo:
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities:
    case DMC_GetMediaInfo:
    case DMC_GetTransportInfo:
    case DMC_GetPositionInfo:
        return post(id, handle, 1, reinterpret_cast<uintptr_t>(copy_udn(record)));
    case DMC_Browse: {
        auto* r = static_cast<const cds_browse_request*>(record);
        if (r == nullptr || r->udn == nullptr || r->object == nullptr)
            return -2;
        auto* copy = alloc<cds_browse_request>();
        if (copy == nullptr)
            return -3;
        *copy = *r;
        // Each string pointer has to be replaced after the structure copy. A string field added to
        // the record needs its own line here, or the message would go on pointing into the
        // application's memory.
        copy->udn = dup(r->udn);
        copy->object = dup(r->object);
        copy->filter = dup(r->filter);
        copy->sort = dup(r->sort);
        return post(id, handle, 0, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_Search: {
        auto* r = static_cast<const cds_search_request*>(record);
        if (r == nullptr || r->udn == nullptr || r->container == nullptr)
            return -2;
        auto* copy = alloc<cds_search_request>();
        if (copy == nullptr)
            return -3;
        *copy = *r;
        copy->udn = dup(r->udn);
        copy->container = dup(r->container);
        copy->criteria = dup(r->criteria);
        copy->filter = dup(r->filter);
        copy->sort = dup(r->sort);
        return post(id, handle, 0, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_SetAVTransportURI: {
        auto* r = static_cast<const avt_seturi_request*>(record);
        if (r == nullptr)
            return -2;
        return queue_seturi(handle, r->udn, r->uri, r->metadata);
    }
    case DMC_MediaStop:
        if (record == nullptr)
            return -2;
        // Written before posting, so that a SetAVTransportURI answer still on its way for a
        // MediaPlay sees the stop and does not go on to Play.
        g_last_transport = DMC_MediaStop;
        return post(id, handle, 0, reinterpret_cast<uintptr_t>(copy_udn(record)));
    case DMC_MediaPlay: {
        auto* r = static_cast<const msl_play_request*>(record);
        if (r == nullptr)
            return -2;
        g_continuation = nullptr;
        // With neither a URL nor metadata there is nothing to set, so Play goes out directly with
        // the requested speed.
        if (r->url == nullptr && r->metadata == nullptr)
            return queue_play(handle, r->udn, r->speed);
        // Must be in place before the request is queued, or a fast answer would be delivered as an
        // ordinary SetAVTransportURI answer.
        g_continuation = mediaplay_after_seturi;
        return queue_seturi(handle, r->udn, r->url, r->metadata);
    }
    case DMC_MediaPause:
        if (record == nullptr)
            return -2;
        return post(id, handle, 0, reinterpret_cast<uintptr_t>(copy_udn(record)));
    case DMC_MediaSeek: {
        auto* r = static_cast<const avt_seek_request*>(record);
        if (r == nullptr)
            return -2;
        auto* copy = alloc<avt_seek_request>();
        if (copy != nullptr) {
            copy->udn = dup(r->udn);
            copy->unit = dup(r->unit);
            copy->target = dup(r->target);
        }
        return post(id, handle, 1, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay: {
        auto* r = static_cast<const mdmc_url_request*>(record);
        if (r == nullptr)
            return -2;
        auto* copy = alloc<mdmc_url_request>();
        if (copy != nullptr) {
            copy->udn = dup(r->udn);
            copy->url = dup(r->url);
        }
        return post(id, handle, 0, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_GetVolume:
    case DMC_SetVolume: {
        auto* r = static_cast<const rcs_channel_request*>(record);
        if (r == nullptr)
            return -2;
        auto* copy = alloc<rcs_channel_request>();
        if (copy != nullptr) {
            *copy = *r;
            copy->udn = dup(r->udn);
        }
        return post(id, handle, 1, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_DeviceSearch: {
        auto* r = static_cast<const mdmc_search_request*>(record);
        if (r == nullptr)
            return -2;
        auto* copy = alloc<mdmc_search_request>();
        if (copy != nullptr) {
            *copy = *r;
            copy->target = dup(r->target);
        }
        return post(id, handle, 1, reinterpret_cast<uintptr_t>(copy));
    }
    case DMC_GetResourcePath:
        // For the two resource replies, value carries the application's error code, and the reply
        // goes straight to the saved requester without being posted.
        return answer_request(0, id, static_cast<int>(value), record);
    case DMC_GetResourceInfo:
        return answer_request(1, id, static_cast<int>(value), record);
    default:
        return -2;
    }
}

void MSL_DMCResponseCB(void* record, int size, void*)
{
    auto* response = static_cast<dmc_rsp_t*>(record);
    if (response == nullptr || size == 0)
        return;
    // A shorter answer may end before the payload field, so the field is read only when the whole
    // record is there.
    const bool with_payload = size >= static_cast<int>(sizeof(dmc_rsp_t));
    void* payload = with_payload ? response->payload : nullptr;
    const int result = response->result;
    switch (response->id) {
    case DMC_StartApplication:
        // On success both application flags stay set; the starting flag goes only when a later
        // stop succeeds, and init_sys_resource relies on this.
        if (result != 0)
            clear_flags(MSL_FLAG_APP_STARTING);
        else
            set_flags(MSL_FLAG_APP_RUNNING);
        deliver(response->id, response->handle, result, nullptr);
        break;
    case DMC_StopApplication:
        if (result != 0)
            clear_flags(MSL_FLAG_APP_RUNNING);
        else
            clear_flags(MSL_FLAG_APP_STARTING);
        if (!has(MSL_FLAG_TEARDOWN))
            deliver(response->id, response->handle, result, nullptr);
        break;
    case DMC_StartController: {
        if (result != 0)
            clear_flags(MSL_FLAG_CTRL_STARTING);
        else
            set_flags(MSL_FLAG_CTRL_RUNNING);
        // The payload of this answer is the port number itself and not an address. It is set to
        // null after delivery, so that releasing the response does not take the number for a
        // pointer.
        msl_start_result port{static_cast<int>(reinterpret_cast<uintptr_t>(payload))};
        deliver(response->id, response->handle, result, &port);
        response->payload = nullptr;
        break;
    }
    case DMC_StopController:
        if (result != 0)
            clear_flags(MSL_FLAG_CTRL_RUNNING);
        else
            clear_flags(MSL_FLAG_CTRL_STARTING);
        if (!has(MSL_FLAG_TEARDOWN))
            deliver(response->id, response->handle, result, nullptr);
        break;
    case DMC_SetAVTransportURI:
        // The exchange takes and clears the continuation in one step, so two answers cannot both
        // run it.
        if (continuation_fn next = g_continuation.exchange(nullptr)) {
            next(response);
            break;
        }
        deliver(response->id, response->handle, result, payload);
        break;
    case DMC_DeviceSearch:
        deliver(response->id, response->handle, result, nullptr);
        break;
    case DMC_SelectDevice:
    case DMC_GetServiceDesc:
    case DMC_GetProtocolInfo:
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities:
    case DMC_Browse:
    case DMC_Search:
    case DMC_GetMediaInfo:
    case DMC_GetTransportInfo:
    case DMC_GetPositionInfo:
    case DMC_MediaStop:
    case DMC_MediaPlay:
    case DMC_MediaPause:
    case DMC_MediaSeek:
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay:
    case DMC_GetVolume:
    case DMC_SetVolume:
        // The response is released right after this, so the delivery function must copy what it
        // wants to keep from the payload before it returns.
        deliver(response->id, response->handle, result, payload);
        break;
    default:
        break;
    }
    // Also reached for ids that the switch does not know, so an undelivered response is released
    // as well.
    free_response(response);
}

int MSL_DMCNotificationCB(dmc_noti_t* notification, int size)
{
    if (notification == nullptr || size == 0) {
        // Even a notification of size 0 is released through its own function before it is refused.
        if (notification != nullptr && notification->free != nullptr)
            notification->free(notification);
        return -1;
    }
    int rc;
    switch (notification->id) {
    case DMC_UpdateDevice:
    case DMC_RemoveDevice:
    case DMC_UpdateServiceState:
    case DMC_UpdateServiceDesc:
        // These events say nothing without their payload, so an empty one is not delivered. The
        // handle is 0 because no request of the application is being answered.
        rc = notification->payload != nullptr
            ? deliver(notification->id, 0, 0, notification->payload)
            : -1;
        break;
    case DMC_SearchTimeOut:
        rc = deliver(notification->id, 0, 0, nullptr);
        break;
    default:
        rc = -2;
        break;
    }
    // Released whether or not the application took it, so the payload is valid only during the
    // delivery call.
    if (notification->free != nullptr)
        notification->free(notification);
    else if (notification->owned)
        mbmw_free(notification);
    return rc;
}

int MSL_DMCRequestCB(dmc_msg_t* request, int size, dmc_main_table*)
{
    if (request == nullptr || size == 0)
        return -1;
    if (request->id != DMC_GetResourcePath && request->id != DMC_GetResourceInfo)
        return -2;
    const int slot = request->id == DMC_GetResourcePath ? 0 : 1;
    // Saved before delivery, because the application may reply from inside the delivery call, and
    // answer_request looks for the requester here.
    g_saved[slot] = saved_request{request->id, request->handle, request->response,
        request->response_buffer, request->user_data, request->owned};
    const int rc
        = deliver(request->id, request->handle, 0, reinterpret_cast<void*>(request->payload[0]));
    // The application did not take the request, so no answer is due: the slot is emptied, and the
    // message system learns of it from the return value.
    if (rc != 0)
        g_saved[slot] = saved_request{};
    return rc;
}
