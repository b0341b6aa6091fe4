// The four service clients: AVTransport (what to play and how), ContentDirectory (browse and
// search), ConnectionManager (protocolInfo and connections) and RenderingControl (presets,
// volume, mute). Each is a built-in action table whose rows hold a request builder and an
// answer parser; answers become payload records handed to the set's response callback.
#include "upnpcp.h"

#include "mbmw_os.h"
#include "media_vdir.h"
#include "upnp_xml.h"

#include <upnp/ActionComplete.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Builders turn a caller's request into argument names and values and send them through a row of
// an action table, and the parser in the same row turns the answer into a zeroed payload record
// that goes to set->response under a numeric id. Services are found in the set by type bit: 1
// ConnectionManager, 2 AVTransport, 4 ContentDirectory, 8 RenderingControl. ConnectionManager
// answers also set the instance ids that the AVTransport and RenderingControl requests carry. Row
// numbers and payload ids are literals, so tables, builders, parsers and upnpcp_free_payload must
// change together. The constant is passed as the size whatever the record, so the id identifies
// it.
constexpr int kPayloadSize = 24;

// Null stays null, so an absent UDN gives a payload without one instead of a failure.
char* copy_text(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

// Decimal text of an int for an action argument. The longest value, "-2147483648", takes 12 bytes
// with its terminator and fits the 16. The text lives inside the object, so the object must stay
// in scope until the send that uses its pointer has returned; the builders keep it as a local for
// that reason.
struct Number {
    char text[16];
    explicit Number(int value) { std::snprintf(text, sizeof(text), "%d", value); }
};

// Allocates the record zeroed, so fields a parser never reaches stay null or 0 and
// upnpcp_free_payload can run on a half-filled record. T needs a udn member, and for the records
// freed by that function's default case it must be the first one. A failed copy of the UDN is not
// reported: the record then just has a null udn.
template <typename T> T* alloc_payload(const upnpcp_service* set)
{
    auto* payload = static_cast<T*>(mbmw_calloc(1, sizeof(T)));
    if (payload != nullptr)
        payload->udn = copy_text(set->udn);
    return payload;
}

// Hands the payload to the application, which from then on has to release it through
// upnpcp_free_payload with the same id. Without a callback nobody would take it, so it is freed
// here and the result is -1. Callers must not touch the payload after this call in either case.
int deliver(upnpcp_service* set, uint32_t id, void* payload, int error, uintptr_t caller)
{
    if (set->response == nullptr) {
        upnpcp_free_payload(id, payload);
        return -1;
    }
    return set->response(id, payload, error, kPayloadSize, caller);
}

// Sends row `row` of the service of type `bit` with InstanceID first, then the given pairs.
int send_row(upnpcp_service* set, int bit, int row, int instance_id, int pairs,
    const char* const* names, const char* const* values, upnpcp_action_cookie* cookie)
{
    // A missing service, or a row past the actions the service has, ends the request here with -1
    // and nothing is sent.
    upnpcp_service_info* service = upnpcp_service_info_get(set, bit);
    if (service == nullptr || row >= service->action_count)
        return -1;
    const upnpcp_action_entry* entry = &service->actions[row];
    // A row can exist in the table and still have no name in this service's own copy; such an
    // action cannot be sent.
    if (entry->name == nullptr)
        return -1;
    // Slot 0 is filled for InstanceID in advance. There are 8 slots, so at most 7 pairs fit beside
    // it.
    const char* all_names[8] = {"InstanceID"};
    const char* all_values[8];
    Number id(instance_id);
    all_values[0] = id.text;
    int count = 1;
    // A negative id means the action takes no InstanceID, as with Browse and Search, which pass
    // -1. The count then starts at 0 and the first pair overwrites the prepared slot: 6 pairs give
    // 6 arguments, where id 0 with 2 pairs gives 3.
    if (instance_id < 0)
        count = 0;
    // Pairs beyond the eighth slot are dropped without an error, so a longer action needs larger
    // arrays and a larger bound here.
    for (int i = 0; i < pairs && count < 8; ++i, ++count) {
        all_names[count] = names[i];
        all_values[count] = values[i];
    }
    return upnpcp_service_send(set, service, entry, count, all_names, all_values, cookie);
}

// The fallback covers a missing element only. Text that is present goes through atoi, so a value
// without leading digits, such as "NOT_IMPLEMENTED", gives 0 and not the fallback.
int parse_int(const char* text, int fallback)
{
    return text != nullptr ? std::atoi(text) : fallback;
}

upnpcp_service_info* service_of(upnpcp_service* set, int bit)
{
    return upnpcp_service_info_get(set, bit);
}

// ---- operation tables of the four types ----------------------------------------------------

int avt_scpd_parse(upnpcp_service_info* s, IXML_Document* doc, const char*)
{
    return upnpcp_service_desc_parse(s, doc, g_avt_actions, 21);
}
int avt_local_scpd(upnpcp_service_info* s, IXML_Document*, const char* text)
{
    return upnpcp_service_desc_parse_raw(s, text != nullptr ? text : "", g_avt_actions, 21);
}
int cds_scpd_parse(upnpcp_service_info* s, IXML_Document* doc, const char*)
{
    return upnpcp_service_desc_parse(s, doc, g_cds_actions, 20);
}
int cds_local_scpd(upnpcp_service_info* s, IXML_Document*, const char* text)
{
    return upnpcp_service_desc_parse_raw(s, text != nullptr ? text : "", g_cds_actions, 20);
}
int cms_scpd_parse(upnpcp_service_info* s, IXML_Document* doc, const char*)
{
    return upnpcp_service_desc_parse(s, doc, g_cms_actions, 5);
}
int cms_local_scpd(upnpcp_service_info* s, IXML_Document*, const char* text)
{
    return upnpcp_service_desc_parse_raw(s, text != nullptr ? text : "", g_cms_actions, 5);
}
int rcs_scpd_parse(upnpcp_service_info* s, IXML_Document* doc, const char*)
{
    return upnpcp_service_desc_parse(s, doc, g_rcs_actions, 37);
}
int rcs_local_scpd(upnpcp_service_info* s, IXML_Document*, const char* text)
{
    return upnpcp_service_desc_parse_raw(s, text != nullptr ? text : "", g_rcs_actions, 37);
}

// Fills the init slot of the process tables for the three services that need no work there.
int no_init(upnpcp_service*, upnpcp_service_info*) { return 0; }

// Starts the connection at id 0 and gives the AVTransport and RenderingControl services instance
// 0. These are the values that stay in use with a device that never answers PrepareForConnection;
// cms_prepare_rsp replaces them when it does. The results are ignored because a set may lack
// either service.
int cms_init_action(upnpcp_service* set, upnpcp_service_info* service)
{
    auto* cms = reinterpret_cast<upnpcp_cms_service*>(service);
    cms->ConnectionID = 0;
    cms->AVTransportID = 0;
    cms->RcsID = 0;
    (void)upnpcp_service_set_instance_id(set, 2, 0);
    (void)upnpcp_service_set_instance_id(set, 8, cms->RcsID);
    return 0;
}

// The event handler of mode 1 accepts the event and does nothing with it, while the full one
// passes the document on. upnpcp_cms_regist_vfptr selects between the two.
int cms_event_light(upnpcp_service*, upnpcp_service_info*, IXML_Document*) { return 0; }
int cms_event_full(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    return upnpcp_service_event_noti_full(set, service, doc, 0, nullptr);
}

// The four completion callbacks share one signature and differ only in the type bit they add,
// which tells the common check whose action has finished. The bit must match the service whose
// process table holds the callback.
int avt_complete(Upnp_EventType kind, const void* event, void* cookie)
{
    return upnpcp_service_action_complete_check(2, kind, event, cookie);
}
int cds_complete(Upnp_EventType kind, const void* event, void* cookie)
{
    return upnpcp_service_action_complete_check(4, kind, event, cookie);
}
int cms_complete(Upnp_EventType kind, const void* event, void* cookie)
{
    return upnpcp_service_action_complete_check(1, kind, event, cookie);
}
int rcs_complete(Upnp_EventType kind, const void* event, void* cookie)
{
    return upnpcp_service_action_complete_check(8, kind, event, cookie);
}

// Entries are in the order create, delete, description parser, init, event handler, completion.
// The tables are not const because the regist_vfptr functions replace the description parser and
// the event handler. They are shared by the whole process, so such a change is not limited to one
// device.
upnpcp_process_tbl g_avt_process_tbl = {upnpcp_avt_create, upnpcp_avt_delete, avt_scpd_parse,
    no_init, upnpcp_avt_event_noti_ex, avt_complete};
upnpcp_process_tbl g_cds_process_tbl = {upnpcp_cds_create, upnpcp_cds_delete, cds_scpd_parse,
    no_init, upnpcp_cds_event_noti_ex, cds_complete};
upnpcp_process_tbl g_cms_process_tbl = {upnpcp_cms_create, upnpcp_cms_delete, cms_scpd_parse,
    cms_init_action, cms_event_full, cms_complete};
upnpcp_process_tbl g_rcs_process_tbl = {upnpcp_rcs_create, upnpcp_rcs_delete, rcs_scpd_parse,
    no_init, upnpcp_rcs_event_noti_ex, rcs_complete};

// Allocates a zeroed service record of type T and gives out its address as that of the common
// head. The rest of the code casts that pointer back to T and frees it as T, so head must be the
// first member. It returns -2 for a null out, -3 when memory runs out and -1 when the head cannot
// be set up; out is written only on success.
template <typename T>
int create_record(upnpcp_service_info** out, const char* lock, upnpcp_process_tbl* ops)
{
    if (out == nullptr)
        return -2;
    auto* record = static_cast<T*>(mbmw_calloc(1, sizeof(T)));
    if (record == nullptr)
        return -3;
    // The head is not usable after a failed setup, so the bare record is freed here and not
    // through the service's delete function.
    if (upnpcp_service_info_init_head(&record->head, lock, ops) != 0) {
        mbmw_free(record);
        return -1;
    }
    *out = &record->head;
    return 0;
}

// ---- AVTransport ----------------------------------------------------------------------------

const char* const kSpeeds[14]
    = {"-32", "-16", "-8", "-4", "-2", "-1", "-1/2", "1/2", "1", "2", "4", "8", "16", "32"};

// The cast relies on the record having been made by upnpcp_avt_create, with the head first. The
// result is null when the set has no AVTransport service, and the builders test it before they use
// anything else.
upnpcp_avt_service* avt_of(upnpcp_service* set)
{
    return reinterpret_cast<upnpcp_avt_service*>(service_of(set, 2));
}

// Falls back to instance 0 without a service, unlike upnpcp_avt_get_avtransportid, which reports
// -1. Builders therefore test avt_of themselves before they send.
int avt_instance(upnpcp_service* set)
{
    upnpcp_avt_service* avt = avt_of(set);
    return avt != nullptr ? avt->instance_id : 0;
}

// Builds SetAVTransportURI in one of two ways, chosen by the application type. Either the
// request's uri is a resource id that has to be found in the metadata and turned into a URL, or it
// is already the URL to send. Both ways leave uri as heap text, so the single release at the end
// fits both.
int avt_set_uri(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<avt_seturi_request*>(request);
    if (avt_of(set) == nullptr || r == nullptr)
        return -1;
    // The second byte of the application type selects the mode: 0x0700 gives 7 and 0x0512 gives 5,
    // and both take the resource id path, while 0x0100 gives 1 and sends the URI as it is.
    const int high = (upnpcp_service_get_application_type() >> 8) & 0xFF;
    char* uri = nullptr;
    if (high == 7 || high == 5) {
        const media_metadata_t* m = r->metadata;
        // Here the metadata is required, because the extension for the URL comes from the resource
        // whose id equals the request's uri.
        if (r->uri == nullptr || m == nullptr || m->nResCnt <= 0 || m->resources == nullptr)
            return -1;
        // The loop ends at the first resource that yields a URL. If making the URL fails for a
        // match, the search goes on with the next resource.
        for (int i = 0; i < m->nResCnt && uri == nullptr; ++i) {
            const media_resource_info_t& res = m->resources[i];
            if (res.sResourceId != nullptr && std::strcmp(res.sResourceId, r->uri) == 0)
                uri = media_vdir_make_url(r->uri, res.sExtension != nullptr ? res.sExtension : "");
        }
        // No match, or no URL for it, means there is nothing the renderer could fetch, so the
        // action is not sent.
        if (uri == nullptr)
            return -1;
    } else {
        if (r->uri == nullptr)
            return -1;
        uri = MBM_strdup(r->uri);
        // A "/content" URL of the controller's own web server names a phone file the
        // application shares with this renderer: from now on the web server serves it.
        (void)media_vdir_share_content_url(r->uri);
        // The metadata's resources may name other files than the main URI, and they are offered
        // for sharing too. The results are ignored, so a URL that is not one of the controller's
        // own does not stop the action.
        const media_metadata_t* m = r->metadata;
        for (int i = 0; m != nullptr && m->resources != nullptr && i < m->nResCnt; ++i)
            (void)media_vdir_share_content_url(m->resources[i].sResourceURL);
    }
    // Metadata is optional on the plain URI path. When it is absent, or cannot be turned into
    // text, the argument is still sent, but empty.
    char* didl = r->metadata != nullptr ? upnpcp_service_make_metadata(r->metadata, 0) : nullptr;
    const char* names[] = {"CurrentURI", "CurrentURIMetaData"};
    const char* values[] = {uri, didl != nullptr ? didl : ""};
    const int rc = send_row(set, 2, 0, avt_instance(set), 2, names, values, cookie);
    mbmw_free(didl);
    mbmw_free(uri);
    return rc;
}

// The actions from here to avt_previous take no argument but InstanceID, so each one is just its
// row number in g_avt_actions. A wrong number would send another action without any error.
int avt_get_media_info(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(2, s, r, c);
}
int avt_get_transportinfo(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(4, s, r, c);
}
int avt_get_positioninfo(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(5, s, r, c);
}
int avt_get_devicecaps(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(6, s, r, c);
}
int avt_get_settings(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(7, s, r, c);
}
int avt_pause(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(10, s, r, c);
}
int avt_next(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(13, s, r, c);
}
int avt_previous(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return upnpcp_avt_send_common_action(14, s, r, c);
}

// The stored play speed goes back to index 8, which is "1" in kSpeeds, so the next step through
// the speeds starts from normal. This happens before the request is sent and stays in effect even
// if sending fails.
int avt_stop(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    upnpcp_avt_service* avt = avt_of(set);
    if (avt == nullptr)
        return -1;
    (void)upnpcp_avt_set_speed_idx(&avt->head, 8);
    return upnpcp_avt_send_common_action(8, set, request, cookie);
}

// The speed arrives as a whole number and is written in decimal, so 1 becomes "1" and -2 becomes
// "-2". Fractions such as "1/2" cannot be expressed here; upnpcp_avt_changeplayspeed takes the
// speed as text and uses the same row.
int avt_play(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<avt_play_request*>(request);
    if (avt_of(set) == nullptr || r == nullptr)
        return -1;
    Number speed(r->speed);
    const char* names[] = {"Speed"};
    const char* values[] = {speed.text};
    return send_row(set, 2, 9, avt_instance(set), 1, names, values, cookie);
}

// Unit and target pass through unchecked and in this order, after InstanceID. Their format is up
// to the caller.
int avt_seek(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<avt_seek_request*>(request);
    if (avt_of(set) == nullptr || r == nullptr)
        return -1;
    const char* names[] = {"Unit", "Target"};
    const char* values[] = {r->unit, r->target};
    return send_row(set, 2, 12, avt_instance(set), 2, names, values, cookie);
}

int avt_setplaymode(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<avt_playmode_request*>(request);
    if (avt_of(set) == nullptr || r == nullptr)
        return -1;
    const char* names[] = {"NewPlayMode"};
    const char* values[] = {r->mode};
    return send_row(set, 2, 15, avt_instance(set), 1, names, values, cookie);
}

// Common answer of the AVTransport actions that return no data: the payload holds the UDN and the
// error code. Without a callback the result is 0, because there is no one to tell and nothing has
// failed. With need_udn, which Pause sets, a set without a UDN is refused with -2; the others
// deliver a payload whose udn is null.
int avt_action_result(uint32_t id, upnpcp_service* set, int error, uintptr_t caller, bool need_udn)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    if (need_udn && set->udn == nullptr)
        return -2;
    auto* payload = alloc_payload<dmc_action_result>(set);
    if (payload == nullptr)
        return -3;
    payload->error = error;
    return deliver(set, id, payload, error, caller);
}

// Each wrapper binds one action to the id its answer is delivered under. None of these ids has a
// case in upnpcp_free_payload, so its default branch frees them, which fits a record whose only
// heap field is the UDN.
int avt_set_uri_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(677, s, e, c, false);
}
int avt_stop_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(685, s, e, c, false);
}
int avt_play_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(686, s, e, c, false);
}
int avt_pause_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(687, s, e, c, true);
}
int avt_seek_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(689, s, e, c, false);
}
int avt_next_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(692, s, e, c, false);
}
int avt_previous_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(693, s, e, c, false);
}
int avt_setplaymode_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return avt_action_result(696, s, e, c, false);
}

// Delivers the answer even when doc is null; the payload then holds only the UDN and the error, so
// the caller still learns that its request ended.
int avt_settings_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    auto* p = alloc_payload<avt_transport_settings>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    if (doc != nullptr) {
        // The parser gets the address of the first field and a count and fills consecutive text
        // fields from there. PlayMode and RecQualityMode must therefore stay next to each other in
        // the record, in the order of these names.
        const char* names[] = {"PlayMode", "RecQualityMode"};
        (void)upnpcp_service_response_parse(doc, 2, names, &p->PlayMode, 2);
    }
    return deliver(set, 684, p, error, caller);
}

int avt_devicecaps_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    auto* p = alloc_payload<avt_device_caps>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    if (doc != nullptr) {
        // Same filling by position: the three names match three adjacent fields that begin at
        // PlayMedia.
        const char* names[] = {"PlayMedia", "RecMedia", "RecQualityModes"};
        (void)upnpcp_service_response_parse(doc, 3, names, &p->PlayMedia, 3);
    }
    return deliver(set, 683, p, error, caller);
}

int avt_transportinfo_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    auto* p = alloc_payload<avt_transport_info>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    if (doc != nullptr) {
        // The three texts land in adjacent fields that begin at CurrentTransportState, so neither
        // the names nor the fields can be reordered alone.
        const char* names[] = {"CurrentTransportState", "CurrentTransportStatus", "CurrentSpeed"};
        (void)upnpcp_service_response_parse(doc, 3, names, &p->CurrentTransportState, 3);
    }
    return deliver(set, 681, p, error, caller);
}

// Turns DIDL text into an array of objects and its count. Missing text, empty text and
// "NOT_IMPLEMENTED" leave both outputs as they are, which is null and 0 in a fresh payload. After
// a failed parse both are reset, so upnpcp_free_payload never meets a pointer or count left over
// from it.
void parse_didl(const char* text, const char* base, media_metadata_t** out, int* count)
{
    if (text == nullptr || std::strcmp(text, "NOT_IMPLEMENTED") == 0 || *text == '\0')
        return;
    if (upnpcp_service_metadata_didl_parse(text, base, out, count) != 0) {
        *out = nullptr;
        *count = 0;
    }
}

// Fills the position record from the answer. Elements kept as text pass straight into the payload,
// which then owns them, while those needed only for conversion are held in locals and freed before
// delivery.
int avt_positioninfo_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    auto* p = alloc_payload<avt_position_info>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    if (doc != nullptr) {
        // These four texts are read only to be converted, so they stay out of the payload and are
        // freed at the end of the block.
        char* track = upnp_xml_doc_get_item_value(doc, "Track");
        char* abs_count = upnp_xml_doc_get_item_value(doc, "AbsCount");
        char* rel_count = upnp_xml_doc_get_item_value(doc, "RelCount");
        char* metadata = upnp_xml_doc_get_item_value(doc, "TrackMetaData");
        p->Track = parse_int(track, 0);
        p->TrackDuration = upnp_xml_doc_get_item_value(doc, "TrackDuration");
        parse_didl(metadata, set->location, &p->TrackMetaData, &p->TrackMetaDataCount);
        p->TrackURI = upnp_xml_doc_get_item_value(doc, "TrackURI");
        p->RelTime = upnp_xml_doc_get_item_value(doc, "RelTime");
        p->AbsTime = upnp_xml_doc_get_item_value(doc, "AbsTime");
        // RelCount is not the device's number: the presence of the element only decides whether
        // the field is computed, and the value is derived from RelTime. It is -1 when RelTime is
        // missing or "NOT_IMPLEMENTED", and stays 0 when the device sent no RelCount. RelTime must
        // be read before this point.
        if (rel_count != nullptr)
            p->RelCount = p->RelTime == nullptr || std::strcmp(p->RelTime, "NOT_IMPLEMENTED") == 0
                ? -1
                : upnpcp_service_duration_to_secs(p->RelTime);
        // AbsCount does use the device's own value: a missing element gives 0, "NOT_IMPLEMENTED"
        // gives -1 and "12" gives 12.
        p->AbsCount = abs_count == nullptr                   ? 0
            : std::strcmp(abs_count, "NOT_IMPLEMENTED") == 0 ? -1
                                                             : std::atoi(abs_count);
        mbmw_free(track);
        mbmw_free(abs_count);
        mbmw_free(rel_count);
        mbmw_free(metadata);
    }
    return deliver(set, 682, p, error, caller);
}

// Works like the position answer, with two metadata fields, each with its own count. The texts
// stored in the record belong to it from then on.
int avt_media_info_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    auto* p = alloc_payload<avt_media_info>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    if (doc != nullptr) {
        // Only the conversions need these three, so they are freed once NrTracks and the two
        // object arrays have been made.
        char* tracks = upnp_xml_doc_get_item_value(doc, "NrTracks");
        char* current = upnp_xml_doc_get_item_value(doc, "CurrentURIMetaData");
        char* next = upnp_xml_doc_get_item_value(doc, "NextURIMetaData");
        p->NrTracks = parse_int(tracks, 0);
        p->MediaDuration = upnp_xml_doc_get_item_value(doc, "MediaDuration");
        p->CurrentURI = upnp_xml_doc_get_item_value(doc, "CurrentURI");
        parse_didl(current, set->location, &p->CurrentURIMetaData, &p->CurrentURIMetaDataCount);
        p->NextURI = upnp_xml_doc_get_item_value(doc, "NextURI");
        parse_didl(next, set->location, &p->NextURIMetaData, &p->NextURIMetaDataCount);
        p->PlayMedium = upnp_xml_doc_get_item_value(doc, "PlayMedium");
        p->RecordMedium = upnp_xml_doc_get_item_value(doc, "RecordMedium");
        p->WriteStatus = upnp_xml_doc_get_item_value(doc, "WriteStatus");
        mbmw_free(tracks);
        mbmw_free(current);
        mbmw_free(next);
    }
    return deliver(set, 679, p, error, caller);
}

// ---- ContentDirectory ------------------------------------------------------------------------

upnpcp_cds_service* cds_of(upnpcp_service* set)
{
    return reinterpret_cast<upnpcp_cds_service*>(service_of(set, 4));
}

// Sends a ContentDirectory row that has no arguments at all, not even InstanceID, which this
// service does not use.
int cds_no_args(int row, upnpcp_service* set, upnpcp_action_cookie* cookie)
{
    if (cds_of(set) == nullptr)
        return -1;
    return upnpcp_service_send_common_action_no_id(set, 4, row, cookie);
}

// The request's content is not used, but it must not be null: a null request gives -2, and a
// missing service is checked first and gives -1. The sort capabilities and the update id follow
// the same rule.
int cds_search_caps(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    if (cds_of(set) == nullptr)
        return -1;
    return request == nullptr ? -2 : cds_no_args(0, set, cookie);
}

int cds_sort_caps(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    if (cds_of(set) == nullptr)
        return -1;
    return request == nullptr ? -2 : cds_no_args(1, set, cookie);
}

int cds_update_id(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    if (cds_of(set) == nullptr)
        return -1;
    return request == nullptr ? -2 : cds_no_args(4, set, cookie);
}

// Builds the six Browse arguments, without InstanceID. Flag 1 asks for the object's own metadata
// and any other value for its children. A null filter becomes "*" and a null sort an empty
// criterion; the object id is the one field that has no default.
int cds_browse(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<cds_browse_request*>(request);
    if (cds_of(set) == nullptr)
        return -1;
    if (r == nullptr || r->object == nullptr)
        return -2;
    Number start(r->start);
    // A count of 0 is replaced by 15, so a caller that leaves it unset gets a page and not
    // whatever the server makes of 0. For example, start 30 with count 0 asks for "30" and "15".
    Number count(r->count == 0 ? 15 : r->count);
    const char* names[]
        = {"ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"};
    const char* values[] = {r->object, r->flag == 1 ? "BrowseMetadata" : "BrowseDirectChildren",
        r->filter != nullptr ? r->filter : "*", start.text, count.text,
        r->sort != nullptr ? r->sort : ""};
    return send_row(set, 4, 6, -1, 6, names, values, cookie);
}

// Same shape as Browse, but with other defaults: null criteria become "*" and a null sort becomes
// "+dc:title". The container is required, and a count of 0 again means 15.
int cds_search(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    auto* r = static_cast<cds_search_request*>(request);
    if (cds_of(set) == nullptr)
        return -1;
    if (r == nullptr || r->container == nullptr)
        return -2;
    Number start(r->start);
    Number count(r->count == 0 ? 15 : r->count);
    const char* names[] = {"ContainerID", "SearchCriteria", "Filter", "StartingIndex",
        "RequestedCount", "SortCriteria"};
    const char* values[] = {r->container, r->criteria != nullptr ? r->criteria : "*",
        r->filter != nullptr ? r->filter : "*", start.text, count.text,
        r->sort != nullptr ? r->sort : "+dc:title"};
    return send_row(set, 4, 7, -1, 6, names, values, cookie);
}

// Shared by Browse (658) and Search (659), which treat an empty or failed answer differently. It
// updates the counters in the service record, fills the payload and delivers it with a result of
// its own in place of the incoming error. A missing callback is not tested here: the record is
// still updated and deliver then frees the payload.
int cds_result(uint32_t id, upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    const bool search = id == 659;
    upnpcp_cds_service* cds = cds_of(set);
    auto* p = alloc_payload<cds_browse_result>(set);
    if (p == nullptr)
        return -3;
    int result = 0;
    if (doc == nullptr) {
        // Without a document Search passes on the error it was given, while Browse reports -1
        // whatever the error was.
        result = search ? error : -1;
    } else {
        char* returned = upnp_xml_doc_get_item_value(doc, "NumberReturned");
        char* total = upnp_xml_doc_get_item_value(doc, "TotalMatches");
        char* update = upnp_xml_doc_get_item_value(doc, "UpdateID");
        const int n = parse_int(returned, 0);
        const int t = parse_int(total, 0);
        // A missing UpdateID counts as 0 for Search and as -1 for Browse.
        const int u = parse_int(update, search ? 0 : -1);
        mbmw_free(returned);
        mbmw_free(total);
        mbmw_free(update);
        // An empty Search is reported as -1, but an empty Browse is a success: with n equal to 0
        // neither branch runs, result stays 0 and the payload carries no objects.
        if (search && (cds == nullptr || n == 0)) {
            result = -1;
        } else if (n != 0 && cds != nullptr) {
            // The service record keeps the numbers as the device stated them, and they are stored
            // before the DIDL is parsed.
            cds->NumberReturned = n;
            cds->TotalMatches = t;
            cds->UpdateID = u;
            char* didl = upnp_xml_doc_get_item_value(doc, "Result");
            if (didl == nullptr) {
                // Answered all the same (a Search too), or the application would wait for ever.
                result = -1;
            } else {
                media_metadata_t* objects = nullptr;
                int count = 0;
                if (upnpcp_service_metadata_didl_parse(didl, set->location, &objects, &count) == 0
                    && objects != nullptr) {
                    p->TotalMatches = t;
                    p->reserved = cds->reserved;
                    p->UpdateID = u;
                    // The payload takes the number of objects parsed, not the number declared,
                    // because readers of the array and upnpcp_free_payload rely on it as the
                    // array's length. If the device declares 10 and 8 come out of the DIDL,
                    // cds->NumberReturned is 10 and p->NumberReturned is 8.
                    p->NumberReturned = count;
                    p->objects = objects;
                }
                mbmw_free(didl);
            }
        }
    }
    return deliver(set, id, p, result, caller);
}

int cds_browse_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return cds_result(658, s, d, e, c);
}
int cds_search_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return cds_result(659, s, d, e, c);
}

// The id decides how the result is formed: 653 gives 0 or -1 by the presence of a document, and
// 652 passes the code through. The name selects the answer element to read.
int cds_caps_rsp(uint32_t id, const char* name, upnpcp_service* set, IXML_Document* doc, int error,
    uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    // A failed request is answered too (without capabilities), or the application would wait
    // for it for ever: the sort capabilities with -1, the search capabilities with the code.
    auto* p = alloc_payload<cds_capabilities>(set);
    if (p == nullptr)
        return -3;
    if (doc != nullptr)
        p->caps = upnp_xml_doc_get_item_value(doc, name);
    const int result = id == 653 ? (doc != nullptr ? 0 : -1) : error;
    p->error = result;
    const int rc = deliver(set, id, p, result, caller);
    // The return value is -1 without a document even though the application has been answered, so
    // it does not tell whether delivery took place.
    return doc != nullptr ? rc : -1;
}

int cds_search_caps_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return cds_caps_rsp(652, "SearchCaps", s, d, e, c);
}
int cds_sort_caps_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return cds_caps_rsp(653, "SortCaps", s, d, e, c);
}

int cds_update_id_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr || doc == nullptr)
        return -2;
    mbmw_free(upnp_xml_doc_get_item_value(doc, "Id"));
    if (set->response == nullptr)
        return -1;
    // The one answer here delivered with a null payload. The receiver must take the result from
    // the error argument, and has nothing to free.
    return set->response(656, nullptr, error, kPayloadSize, caller);
}

// ---- ConnectionManager ----------------------------------------------------------------------

upnpcp_cms_service* cms_of(upnpcp_service* set)
{
    return reinterpret_cast<upnpcp_cms_service*>(service_of(set, 1));
}

// Delivers a copy of the cached protocol list, so the application can free its payload while the
// service record keeps the original. The count is set only after the clone succeeds; otherwise the
// payload says 0 entries. It serves both the cached answer and one that has just arrived.
int cms_post_protocols(upnpcp_service* set, upnpcp_cms_service* cms, int error, uintptr_t caller)
{
    auto* p = alloc_payload<cms_protocol_info>(set);
    if (p == nullptr)
        return -3;
    if (cms->protocol_count > 0
        && upnpcp_service_protocolinfo_clone_all(&p->infos, cms->protocols, cms->protocol_count)
            == 0)
        p->count = cms->protocol_count;
    p->error = error;
    return deliver(set, 647, p, error, caller);
}

// The first successful answer fills cms->protocols, and from then on the list comes from there.
// The response callback then runs inside this call, before it returns, so a caller must be ready
// for its answer at that point. The request is not used and may be null.
int cms_get_protocol_info(upnpcp_service* set, void*, upnpcp_action_cookie* cookie)
{
    upnpcp_cms_service* cms = cms_of(set);
    if (cms == nullptr)
        return -1;
    if (cms->protocol_count > 0) {
        // Answered from the cache: the completion comes now, without traffic.
        const uintptr_t caller = cookie != nullptr ? cookie->caller : 0;
        // The cookie is given up here because no exchange will complete it. Its caller value had
        // to be read before this line.
        upnpcp_service_remove_action_cookie(cookie);
        cms_post_protocols(set, cms, 0, caller);
        return 0;
    }
    return upnpcp_service_send_common_action_no_id(set, 1, 0, cookie);
}

int cms_prepare(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    if (cms_of(set) == nullptr)
        return -1;
    if (request == nullptr)
        return -2;
    const char* names[]
        = {"RemoteProtocolInfo", "PeerConnectionManager", "PeerConnectionID", "Direction"};
    const char* values[] = {"", "", "", ""};
    return send_row(set, 1, 1, -1, 4, names, values, cookie);
}

// Sends a row whose single argument is the ConnectionID last stored by cms_prepare_rsp, or 0 if no
// such answer has come. Rows 2 and 4 use it.
int cms_connection_id_action(int row, upnpcp_service* set, upnpcp_action_cookie* cookie)
{
    upnpcp_cms_service* cms = cms_of(set);
    if (cms == nullptr)
        return -1;
    return upnpcp_send_action_numeric(set, 1, row, "ConnectionID", cms->ConnectionID, cookie);
}

int cms_complete_conn(upnpcp_service* s, void*, upnpcp_action_cookie* c)
{
    return cms_connection_id_action(2, s, c);
}
int cms_current_info(upnpcp_service* s, void*, upnpcp_action_cookie* c)
{
    return cms_connection_id_action(4, s, c);
}
int cms_current_ids(upnpcp_service* set, void*, upnpcp_action_cookie* cookie)
{
    if (cms_of(set) == nullptr)
        return -1;
    return upnpcp_service_send_common_action_no_id(set, 1, 3, cookie);
}

// Reads the Source and Sink children of the answer's root and keeps one list in the service
// record. Later requests are answered from that list. The application is answered even when
// nothing could be read, with whatever list the record holds.
int cms_get_protocol_info_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    upnpcp_cms_service* cms = cms_of(set);
    if (set == nullptr || cms == nullptr)
        return -2;
    IXML_Node* root
        = doc != nullptr ? ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc)) : nullptr;
    for (IXML_Node* child = root != nullptr ? ixmlNode_getFirstChild(root) : nullptr;
         child != nullptr; child = ixmlNode_getNextSibling(child)) {
        // Whitespace between elements shows up as text nodes, which are skipped and not taken for
        // unknown elements.
        if (ixmlNode_getNodeType(child) != eELEMENT_NODE)
            continue;
        const char* name = ixmlNode_getNodeName(child);
        // An element with another name turns the reported error into -1, but the loop goes on and
        // still takes the lists it finds.
        if (std::strcmp(name, "Source") != 0 && std::strcmp(name, "Sink") != 0) {
            error = -1;
            continue;
        }
        IXML_Node* text = ixmlNode_getFirstChild(child);
        const char* value = text != nullptr ? ixmlNode_getNodeValue(text) : nullptr;
        // A device may send Source or Sink empty. Such an element must not replace a list already
        // held, nor count as an error.
        if (value == nullptr || *value == '\0')
            continue;
        int count = 0;
        media_protocolinfo_t* parsed = upnpcp_service_protocolinfo_parse_all(value, &count);
        if (parsed == nullptr)
            continue;
        // The old list is freed only once the new one has parsed, so a broken value leaves the
        // cache intact. Each list that parses replaces the one before it: with an empty Source
        // followed by a filled Sink, the Sink list remains.
        upnpcp_service_protocolinfo_free_all(cms->protocols, cms->protocol_count);
        cms->protocols = parsed;
        cms->protocol_count = count;
    }
    return cms_post_protocols(set, cms, error, caller);
}

// Takes over the ids the device assigned to the connection and passes two of them on:
// AVTransportID becomes the instance of service 2 and RcsID that of service 8, so later requests
// address the right instances. An element that is missing leaves the earlier id in place. No
// response goes to the application.
int cms_prepare_rsp(upnpcp_service* set, IXML_Document* doc, int, uintptr_t)
{
    upnpcp_cms_service* cms = cms_of(set);
    if (cms == nullptr || doc == nullptr)
        return -1;
    char* values[3] = {upnp_xml_doc_get_item_value(doc, "ConnectionID"),
        upnp_xml_doc_get_item_value(doc, "AVTransportID"),
        upnp_xml_doc_get_item_value(doc, "RcsID")};
    if (values[0] != nullptr)
        cms->ConnectionID = std::atoi(values[0]);
    if (values[1] != nullptr) {
        cms->AVTransportID = std::atoi(values[1]);
        (void)upnpcp_service_set_instance_id(set, 2, cms->AVTransportID);
    }
    if (values[2] != nullptr) {
        cms->RcsID = std::atoi(values[2]);
        (void)upnpcp_service_set_instance_id(set, 8, cms->RcsID);
    }
    for (char* v : values)
        mbmw_free(v);
    return 0;
}

// The record takes ownership of the new text and frees the previous one. If the element is
// missing, the old list stays. Nothing is delivered to the application.
int cms_current_ids_rsp(upnpcp_service* set, IXML_Document* doc, int, uintptr_t)
{
    upnpcp_cms_service* cms = cms_of(set);
    if (cms == nullptr || doc == nullptr)
        return -1;
    char* ids = upnp_xml_doc_get_item_value(doc, "ConnectionIDs");
    if (ids != nullptr) {
        mbmw_free(cms->connection_ids);
        cms->connection_ids = ids;
    }
    return 0;
}

// Accepts the answer without reading it.
int cms_current_info_rsp(upnpcp_service*, IXML_Document*, int, uintptr_t) { return 0; }

// ---- RenderingControl -----------------------------------------------------------------------

upnpcp_rcs_service* rcs_of(upnpcp_service* set)
{
    return reinterpret_cast<upnpcp_rcs_service*>(service_of(set, 8));
}

int rcs_list_presets(upnpcp_service* set, void*, upnpcp_action_cookie* cookie)
{
    upnpcp_rcs_service* rcs = rcs_of(set);
    if (rcs == nullptr)
        return -1;
    return upnpcp_service_send_common_action(set, 8, 0, rcs->instance_id, cookie);
}

// Unlike the AVTransport builders, the ones in this section take the instance id straight from the
// service record, which they have already tested for null.
int rcs_select_preset(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    upnpcp_rcs_service* rcs = rcs_of(set);
    auto* r = static_cast<rcs_preset_request*>(request);
    if (rcs == nullptr || r == nullptr)
        return -1;
    const char* names[] = {"PresetName"};
    const char* values[] = {r->preset};
    return send_row(set, 8, 1, rcs->instance_id, 1, names, values, cookie);
}

// Common builder of the mute and volume actions. The channel is an index into g_rcs_channels and
// is limited to its 14 entries, since it is used without another check. For row 29, channel 0 and
// value 30 the request is InstanceID, Channel "Master" and DesiredVolume "30".
int rcs_channel_action(int row, bool with_value, const char* value_name, upnpcp_service* set,
    void* request, upnpcp_action_cookie* cookie)
{
    upnpcp_rcs_service* rcs = rcs_of(set);
    auto* r = static_cast<rcs_channel_request*>(request);
    if (rcs == nullptr || r == nullptr || r->channel < 0 || r->channel > 13)
        return -1;
    Number value(r->value);
    const char* names[] = {"Channel", value_name};
    const char* values[] = {g_rcs_channels[r->channel], value.text};
    // The getters send one pair, so the null value_name they pass in is never read.
    return send_row(set, 8, row, rcs->instance_id, with_value ? 2 : 1, names, values, cookie);
}

int rcs_get_mute(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    upnpcp_service_info* service = service_of(s, 8);
    if (service == nullptr || service->serviceType == nullptr)
        return -1;
    return rcs_channel_action(26, false, nullptr, s, r, c);
}
int rcs_set_mute(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return rcs_channel_action(27, true, "DesiredMute", s, r, c);
}
int rcs_get_volume(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return rcs_channel_action(28, false, nullptr, s, r, c);
}
int rcs_set_volume(upnpcp_service* s, void* r, upnpcp_action_cookie* c)
{
    return rcs_channel_action(29, true, "DesiredVolume", s, r, c);
}

// Without a callback the result is -1, where the AVTransport parsers return 0. A null document
// still gives an answer, with a null preset list.
int rcs_list_presets_rsp(upnpcp_service* set, IXML_Document* doc, int error, uintptr_t caller)
{
    if (set == nullptr || set->response == nullptr)
        return -1;
    auto* p = alloc_payload<rcs_presets_result>(set);
    if (p == nullptr)
        return -3;
    if (doc != nullptr)
        p->CurrentPresetNameList = upnp_xml_doc_get_item_value(doc, "CurrentPresetNameList");
    return deliver(set, 702, p, error, caller);
}

// One record serves mute and volume. For mute (728) "true" and "1" give 1 and anything else,
// including a missing element, gives 0; for volume the text is read as a number, with 0 when
// missing. A 0 can therefore also come from a failed request, and the error argument tells the two
// apart.
int rcs_value_rsp(uint32_t id, const char* name, upnpcp_service* set, IXML_Document* doc, int error,
    uintptr_t caller)
{
    if (set == nullptr || set->response == nullptr)
        return -1;
    auto* p = alloc_payload<rcs_value_result>(set);
    if (p == nullptr)
        return -3;
    char* text = doc != nullptr ? upnp_xml_doc_get_item_value(doc, name) : nullptr;
    if (id == 728)
        p->value
            = text != nullptr && (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0);
    else
        p->value = parse_int(text, 0);
    mbmw_free(text);
    return deliver(set, id, p, error, caller);
}

int rcs_get_mute_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return rcs_value_rsp(728, "CurrentMute", s, d, e, c);
}
int rcs_get_volume_rsp(upnpcp_service* s, IXML_Document* d, int e, uintptr_t c)
{
    return rcs_value_rsp(730, "CurrentVolume", s, d, e, c);
}

// Answers the actions that return no data, like avt_action_result, but a UDN is always required
// here: a set without one gives -2 and the application gets no response.
int rcs_setter_rsp(uint32_t id, upnpcp_service* set, int error, uintptr_t caller)
{
    if (set == nullptr)
        return -2;
    if (set->response == nullptr)
        return 0;
    if (set->udn == nullptr)
        return -2;
    auto* p = alloc_payload<dmc_action_result>(set);
    if (p == nullptr)
        return -3;
    p->error = error;
    return deliver(set, id, p, error, caller);
}

int rcs_select_preset_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return rcs_setter_rsp(703, s, e, c);
}
int rcs_set_mute_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return rcs_setter_rsp(729, s, e, c);
}
int rcs_set_volume_rsp(upnpcp_service* s, IXML_Document*, int e, uintptr_t c)
{
    return rcs_setter_rsp(731, s, e, c);
}

// Frees the text fields of a payload in one call. Entries can be null, where the answer lacked the
// element or the request failed, and are passed on as they are.
void free_texts(std::initializer_list<char*> texts)
{
    for (char* t : texts)
        mbmw_free(t);
}

// The count must be the one stored with the array when it was parsed. A null array is skipped,
// whatever the count says.
void free_objects(media_metadata_t* objects, int count)
{
    if (objects != nullptr)
        upnpcp_service_delete_metadata(objects, count);
}

} // namespace

// clang-format off
const upnpcp_action_entry g_avt_actions[21] = {
    {0, "SetAVTransportURI", 3, 0, avt_set_uri, avt_set_uri_rsp},
    {1, "SetNextAVTransportURI", 3, 0, nullptr, nullptr},
    {2, "GetMediaInfo", 1, 9, avt_get_media_info, avt_media_info_rsp},
    {3, "GetMediaInfo_Ext", 0, 0, nullptr, nullptr},
    {4, "GetTransportInfo", 1, 3, avt_get_transportinfo, avt_transportinfo_rsp},
    {5, "GetPositionInfo", 1, 8, avt_get_positioninfo, avt_positioninfo_rsp},
    {6, "GetDeviceCapabilities", 1, 3, avt_get_devicecaps, avt_devicecaps_rsp},
    {7, "GetTransportSettings", 1, 2, avt_get_settings, avt_settings_rsp},
    {8, "Stop", 1, 0, avt_stop, avt_stop_rsp},
    {9, "Play", 2, 0, avt_play, avt_play_rsp},
    {10, "Pause", 1, 0, avt_pause, avt_pause_rsp},
    {11, "Record", 1, 0, nullptr, nullptr},
    {12, "Seek", 3, 0, avt_seek, avt_seek_rsp},
    {13, "Next", 1, 1, avt_next, avt_next_rsp},
    {14, "Previous", 1, 0, avt_previous, avt_previous_rsp},
    {15, "SetPlayMode", 2, 0, avt_setplaymode, avt_setplaymode_rsp},
    {16, "SetRecordQualityMode", 2, 0, nullptr, nullptr},
    {17, "GetCurrentTransportActions", 1, 1, nullptr, nullptr},
    {18, "GetDRMState", 0, 0, nullptr, nullptr},
    {19, "GetStateVariables", 0, 0, nullptr, nullptr},
    {20, "SetStateVariables", 0, 0, nullptr, nullptr},
};

// A row holds its own index, the action name, the number of input and output arguments, the
// builder and the parser. Browse takes 6 inputs and gives 4 outputs, for example. Builders refer
// to rows by number, so a row may not be moved or removed without changing them. Null functions
// mark actions this client neither builds nor parses.
const upnpcp_action_entry g_cds_actions[20] = {
    {0, "GetSearchCapabilities", 0, 1, cds_search_caps, cds_search_caps_rsp},
    {1, "GetSortCapabilities", 0, 1, cds_sort_caps, cds_sort_caps_rsp},
    {2, "GetSortExtenstionCapabilities", 0, 0, nullptr, nullptr},
    {3, "GetFeatureList", 0, 1, nullptr, nullptr},
    {4, "GetSystemUpdateID", 0, 1, cds_update_id, cds_update_id_rsp},
    {5, "GetServiceResetToken", 0, 1, nullptr, nullptr},
    {6, "Browse", 6, 4, cds_browse, cds_browse_rsp},
    {7, "Search", 6, 4, cds_search, cds_search_rsp},
    {8, "CreateObject", 2, 2, nullptr, nullptr},
    {9, "DestroyObject", 1, 0, nullptr, nullptr},
    {10, "UpdateObject", 3, 0, nullptr, nullptr},
    {11, "MoveObject", 0, 0, nullptr, nullptr},
    {12, "ImportResource", 2, 1, nullptr, nullptr},
    {13, "ExportResource", 2, 1, nullptr, nullptr},
    {14, "DeleteResource", 1, 0, nullptr, nullptr},
    {15, "StopTransferResource", 1, 0, nullptr, nullptr},
    {16, "GetTransferProgress", 1, 3, nullptr, nullptr},
    {17, "CreateReference", 1, 3, nullptr, nullptr},
    {18, "FreeFormQuery", 2, 1, nullptr, nullptr},
    {19, "GetFreeFormQueryCapabilities", 2, 1, nullptr, nullptr},
};

// ConnectionComplete has a builder but no parser, since nothing comes back that this client reads.
const upnpcp_action_entry g_cms_actions[5] = {
    {0, "GetProtocolInfo", 0, 2, cms_get_protocol_info, cms_get_protocol_info_rsp},
    {1, "PrepareForConnection", 4, 3, cms_prepare, cms_prepare_rsp},
    {2, "ConnectionComplete", 1, 0, cms_complete_conn, nullptr},
    {3, "GetCurrentConnectionIDs", 0, 1, cms_current_ids, cms_current_ids_rsp},
    {4, "GetCurrentConnectionInfo", 1, 7, cms_current_info, cms_current_info_rsp},
};

// InstanceID is included in the input counts: GetMute has 2 (InstanceID and Channel) and SetMute 3
// with the value. Only the presets, mute and volume rows have functions.
const upnpcp_action_entry g_rcs_actions[37] = {
    {0, "ListPresets", 1, 1, rcs_list_presets, rcs_list_presets_rsp},
    {1, "SelectPreset", 2, 0, rcs_select_preset, rcs_select_preset_rsp},
    {2, "GetBrightness", 1, 1, nullptr, nullptr}, {3, "SetBrightness", 2, 0, nullptr, nullptr},
    {4, "GetContrast", 1, 1, nullptr, nullptr}, {5, "SetContrast", 2, 0, nullptr, nullptr},
    {6, "GetSharpness", 1, 1, nullptr, nullptr}, {7, "SetSharpness", 2, 0, nullptr, nullptr},
    {8, "GetRedVideoGain", 1, 1, nullptr, nullptr}, {9, "SetRedVideoGain", 2, 0, nullptr, nullptr},
    {10, "GetGreenVideoGain", 1, 1, nullptr, nullptr}, {11, "SetGreenVideoGain", 2, 0, nullptr, nullptr},
    {12, "GetBlueVideoGain", 1, 1, nullptr, nullptr}, {13, "SetBlueVideoGain", 2, 0, nullptr, nullptr},
    {14, "GetRedVideoBlackLevel", 1, 1, nullptr, nullptr}, {15, "SetRedVideoBlackLevel", 2, 0, nullptr, nullptr},
    {16, "GetGreenVideoBlackLevel", 1, 1, nullptr, nullptr}, {17, "SetGreenVideoBlackLevel", 2, 0, nullptr, nullptr},
    {18, "GetBlueVideoBlackLevel", 1, 1, nullptr, nullptr}, {19, "SetBlueVideoBlackLevel", 2, 0, nullptr, nullptr},
    {20, "GetColorTemperature", 1, 1, nullptr, nullptr}, {21, "SetColorTemperature", 2, 0, nullptr, nullptr},
    {22, "GetHorizontalKeystone", 1, 1, nullptr, nullptr}, {23, "SetHorizontalKeystone", 2, 0, nullptr, nullptr},
    {24, "GetVerticalKeystone", 1, 1, nullptr, nullptr}, {25, "SetVerticalKeystone", 2, 0, nullptr, nullptr},
    {26, "GetMute", 2, 1, rcs_get_mute, rcs_get_mute_rsp},
    {27, "SetMute", 3, 0, rcs_set_mute, rcs_set_mute_rsp},
    {28, "GetVolume", 2, 1, rcs_get_volume, rcs_get_volume_rsp},
    {29, "SetVolume", 3, 0, rcs_set_volume, rcs_set_volume_rsp},
    {30, "GetVolumeDB", 2, 1, nullptr, nullptr}, {31, "SetVolumeDB", 3, 0, nullptr, nullptr},
    {32, "GetVolumeDBRange", 2, 2, nullptr, nullptr},
    {33, "GetLoudness", 2, 1, nullptr, nullptr}, {34, "SetLoudness", 3, 0, nullptr, nullptr},
    {35, "GetStateVariables", 0, 0, nullptr, nullptr}, {36, "SetStateVariables", 0, 0, nullptr, nullptr},
};
// clang-format on

const char* const g_rcs_channels[14]
    = {"Master", "LF", "RF", "CF", "LFE", "LS", "RS", "LFC", "RFC", "SD", "SL", "SR", "T", "B"};

// ---- AVTransport operations ---------------------------------------------------------------

int upnpcp_avt_create(upnpcp_service_info** out)
{
    // Adds the starting speed, index 8 or "1", because the zeroed record would otherwise point at
    // "-32". Running out of memory is reported as -1 here, while the other three create functions
    // pass on -3.
    const int rc = create_record<upnpcp_avt_service>(out, "avt_lock", &g_avt_process_tbl);
    if (rc == 0)
        reinterpret_cast<upnpcp_avt_service*>(*out)->speed_index = 8;
    return rc == -3 ? -1 : rc;
}

// What the record owns is dealt with first and the record last, since the head and the slots are
// part of the same allocation. Neither service nor avt may be used after the last free: they are
// one address.
int upnpcp_avt_delete(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    auto* avt = reinterpret_cast<upnpcp_avt_service*>(service);
    (void)upnpcp_service_refresh_stateinfo(avt->slots, AVT_SLOT_COUNT);
    mbmw_free(avt->reserved_ptr);
    upnpcp_service_info_free_head(service);
    mbmw_free(avt);
    return 0;
}

// Mode 1 selects the parser that reads the raw description text and the plain event handler; any
// other mode selects the parser of an XML document and the _ex handler. Both entries must change
// together. The table is shared by the whole process, so this belongs before services are set up.
int upnpcp_avt_regist_vfptr(int mode)
{
    g_avt_process_tbl.scpd_parse = mode == 1 ? avt_local_scpd : avt_scpd_parse;
    g_avt_process_tbl.event_noti = mode == 1 ? upnpcp_avt_event_noti : upnpcp_avt_event_noti_ex;
    return 0;
}

// reach-kept: client interface of the service type; nothing in the controller calls it
int upnpcp_avt_get_avtransportid(upnpcp_service* set)
{
    upnpcp_avt_service* avt = avt_of(set);
    return avt != nullptr && avt->head.lock != nullptr ? avt->instance_id : -1;
}

// Stores the instance that later AVTransport requests carry as InstanceID. A record without its
// lock counts as not set up and is refused, as is a set without the service.
int upnpcp_avt_set_avtransportid(upnpcp_service* set, int id)
{
    upnpcp_avt_service* avt = avt_of(set);
    if (avt == nullptr || avt->head.lock == nullptr)
        return -1;
    avt->instance_id = id;
    return 0;
}

// The index must be a valid position in kSpeeds, 0 to 13; anything else is refused and the old
// index stays.
int upnpcp_avt_set_speed_idx(upnpcp_service_info* service, int index)
{
    if (service == nullptr || index < 0 || index > 13)
        return -1;
    reinterpret_cast<upnpcp_avt_service*>(service)->speed_index = index;
    return 0;
}

// reach-kept: client interface of the service type; nothing in the controller calls it
int upnpcp_avt_change_speed_idx(upnpcp_service_info* service, int direction)
{
    if (service == nullptr)
        return -2;
    auto* avt = reinterpret_cast<upnpcp_avt_service*>(service);
    // Steps one place through kSpeeds. A step past either end goes to index 8, normal speed, and
    // not to the opposite end: from 13 ("32") a step up gives "1", and from 0 ("-32") a step down
    // gives "1" as well. Index 7 ("1/2") steps up to 8.
    if (direction == -1)
        avt->speed_index = avt->speed_index == 0 ? 8 : avt->speed_index - 1;
    else if (direction == 1)
        avt->speed_index = avt->speed_index == 13 ? 8 : avt->speed_index + 1;
    else
        return -1;
    return 0;
}

// reach-kept: client interface of the service type; nothing in the controller calls it
const char* upnpcp_avt_get_speed(const upnpcp_service_info* service)
{
    if (service == nullptr)
        return nullptr;
    // The index is checked again on reading, so a value out of range gives null and not a read
    // past the table.
    const int index = reinterpret_cast<const upnpcp_avt_service*>(service)->speed_index;
    return index >= 0 && index < 14 ? kSpeeds[index] : nullptr;
}

// Sends Play with the speed as text, so "1/2" is possible. A null request or a null speed means
// "1". No cookie goes with it, so the caller has none to match the answer with. The stored speed
// index is not changed.
int upnpcp_avt_changeplayspeed(upnpcp_service* set, void* request, int)
{
    if (avt_of(set) == nullptr)
        return -1;
    auto* r = static_cast<avt_speed_request*>(request);
    const char* names[] = {"Speed"};
    const char* values[] = {r != nullptr && r->speed != nullptr ? r->speed : "1"};
    return send_row(set, 2, 9, avt_instance(set), 1, names, values, nullptr);
}

int upnpcp_avt_send_common_action(
    int row, upnpcp_service* set, void* request, upnpcp_action_cookie* cookie)
{
    (void)request; // the row's action carries the instance id alone
    // The bounds are those of g_avt_actions, rows 0 to 20, and must follow the table if it grows.
    // A bad row gives -2 and a missing service -1.
    if (row < 0 || row > 20)
        return -2;
    if (avt_of(set) == nullptr)
        return -1;
    return upnpcp_service_send_common_action(set, 2, row, avt_instance(set), cookie);
}

// ---- ContentDirectory operations ----------------------------------------------------------

int upnpcp_cds_create(upnpcp_service_info** out)
{
    return create_record<upnpcp_cds_service>(out, "cds_lock", &g_cds_process_tbl);
}

int upnpcp_cds_delete(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    auto* cds = reinterpret_cast<upnpcp_cds_service*>(service);
    (void)upnpcp_service_refresh_stateinfo(cds->slots, CDS_SLOT_COUNT);
    upnpcp_service_info_free_head(service);
    mbmw_free(cds);
    return 0;
}

// Same choice by mode as for AVTransport: the description parser and the event handler are
// switched as a pair.
int upnpcp_cds_regist_vfptr(int mode)
{
    g_cds_process_tbl.scpd_parse = mode == 1 ? cds_local_scpd : cds_scpd_parse;
    g_cds_process_tbl.event_noti = mode == 1 ? upnpcp_cds_event_noti : upnpcp_cds_event_noti_ex;
    return 0;
}

// ---- ConnectionManager operations ---------------------------------------------------------

int upnpcp_cms_create(upnpcp_service_info** out)
{
    return create_record<upnpcp_cms_service>(out, "cms_lock", &g_cms_process_tbl);
}

// Frees the connection id text and the protocol list that the answer parsers stored here, then the
// head, then the record. The protocol list needs its count to be freed, so the two fields must
// always be changed together.
int upnpcp_cms_delete(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    auto* cms = reinterpret_cast<upnpcp_cms_service*>(service);
    mbmw_free(cms->connection_ids);
    upnpcp_service_protocolinfo_free_all(cms->protocols, cms->protocol_count);
    mbmw_free(cms->reserved_ptr);
    // Entries 3 to 7 of the connection array are freed as heap pointers, while the first three are
    // left alone. Code that fills the array must keep to that split.
    for (int i = 3; i < 8; ++i)
        mbmw_free(reinterpret_cast<void*>(cms->connection[i]));
    upnpcp_service_info_free_head(service);
    mbmw_free(cms);
    return 0;
}

int upnpcp_cms_regist_vfptr(int mode)
{
    g_cms_process_tbl.scpd_parse = mode == 1 ? cms_local_scpd : cms_scpd_parse;
    g_cms_process_tbl.event_noti = mode == 1 ? cms_event_light : cms_event_full;
    return 0;
}

// ---- RenderingControl operations ----------------------------------------------------------

int upnpcp_rcs_create(upnpcp_service_info** out)
{
    return create_record<upnpcp_rcs_service>(out, "rcs_lock", &g_rcs_process_tbl);
}

// The slots lie inside the record and the head is its beginning, so both are handled before the
// record itself is freed.
int upnpcp_rcs_delete(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    auto* rcs = reinterpret_cast<upnpcp_rcs_service*>(service);
    (void)upnpcp_service_refresh_stateinfo(rcs->slots, RCS_SLOT_COUNT);
    upnpcp_service_info_free_head(service);
    mbmw_free(rcs);
    return 0;
}

int upnpcp_rcs_regist_vfptr(int mode)
{
    g_rcs_process_tbl.scpd_parse = mode == 1 ? rcs_local_scpd : rcs_scpd_parse;
    g_rcs_process_tbl.event_noti = mode == 1 ? upnpcp_rcs_event_noti : upnpcp_rcs_event_noti_ex;
    return 0;
}

// reach-kept: client interface of the service type; nothing in the controller calls it
int upnpcp_rcs_get_rcsid(upnpcp_service* set)
{
    upnpcp_rcs_service* rcs = rcs_of(set);
    return rcs != nullptr && rcs->head.lock != nullptr ? rcs->instance_id : -1;
}

// Stores the instance id that the preset, mute and volume requests send. It takes effect with the
// next request built.
int upnpcp_rcs_set_rcsid(upnpcp_service* set, int id)
{
    upnpcp_rcs_service* rcs = rcs_of(set);
    if (rcs == nullptr || rcs->head.lock == nullptr)
        return -1;
    rcs->instance_id = id;
    return 0;
}

// reach-kept: client interface of the service type; nothing in the controller calls it
int upnpcp_rcs_get_current_volume(upnpcp_service* set) { return rcs_of(set) != nullptr ? 0 : -2; }

// ---- payloads -------------------------------------------------------------------------------

int upnpcp_free_payload(uint32_t id, void* payload)
{
    if (payload == nullptr)
        return -2;
    switch (id) {
    case 647: {
        auto* p = static_cast<cms_protocol_info*>(payload);
        upnpcp_service_protocolinfo_free_all(p->infos, p->count);
        mbmw_free(p->udn);
        break;
    }
    case 652:
    case 653: {
        auto* p = static_cast<cds_capabilities*>(payload);
        free_texts({p->udn, p->caps});
        break;
    }
    case 658:
    case 659: {
        auto* p = static_cast<cds_browse_result*>(payload);
        // NumberReturned is the length of the objects array, as cds_result stored it, and not the
        // number the device declared.
        free_objects(p->objects, p->NumberReturned);
        mbmw_free(p->udn);
        break;
    }
    case 679: {
        auto* p = static_cast<avt_media_info*>(payload);
        free_objects(p->CurrentURIMetaData, p->CurrentURIMetaDataCount);
        free_objects(p->NextURIMetaData, p->NextURIMetaDataCount);
        free_texts({p->udn, p->MediaDuration, p->CurrentURI, p->NextURI, p->PlayMedium,
            p->RecordMedium, p->WriteStatus});
        break;
    }
    case 681: {
        auto* p = static_cast<avt_transport_info*>(payload);
        free_texts({p->udn, p->CurrentTransportState, p->CurrentTransportStatus, p->CurrentSpeed});
        break;
    }
    case 682: {
        auto* p = static_cast<avt_position_info*>(payload);
        free_objects(p->TrackMetaData, p->TrackMetaDataCount);
        free_texts({p->udn, p->TrackDuration, p->TrackURI, p->RelTime, p->AbsTime});
        break;
    }
    case 683: {
        auto* p = static_cast<avt_device_caps*>(payload);
        free_texts({p->udn, p->PlayMedia, p->RecMedia, p->RecQualityModes});
        break;
    }
    case 684: {
        auto* p = static_cast<avt_transport_settings*>(payload);
        free_texts({p->udn, p->PlayMode, p->RecQualityMode});
        break;
    }
    case 702: {
        auto* p = static_cast<rcs_presets_result*>(payload);
        free_texts({p->udn, p->CurrentPresetNameList});
        break;
    }
    // An id without a case also ends up here, so its record must begin with a heap text pointer:
    // the first pointer-sized field is read as the UDN and freed.
    default:
        // dmc_action_result and rcs_value_result: only the UDN.
        mbmw_free(*static_cast<char**>(payload));
        break;
    }
    // The record goes last, because the cases above read their pointers out of it.
    mbmw_free(payload);
    return 0;
}
