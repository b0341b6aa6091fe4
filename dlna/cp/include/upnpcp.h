// The control point under the controller core: the lists of found devices, each device's
// service set with its descriptions and actions, eventing, and the four service clients
// (ConnectionManager, AVTransport, ContentDirectory, RenderingControl) with their request
// builders, answer parsers and completion payloads.
#ifndef ZJX_DLNA_UPNPCP_H
#define ZJX_DLNA_UPNPCP_H

#include "media_metadata.h"
#include "mbmw_task.h"

#include <upnp/upnp.h>

#include <cstdint>
#include <functional>

// Declared ahead because upnpcp_device and the function pointer types below mention them before
// their bodies appear; a pointer to an incomplete type is enough for that.
struct upnpcp_service;
struct upnpcp_service_info;

// ---- device list ----------------------------------------------------------------------------

constexpr uint32_t UPNPCP_DEVICE_SIGNATURE = 0x2143CDABu;
constexpr int UPNPCP_DEVICE_MAX = 20;
constexpr int UPNPCP_ICON_MAX = 20;
// A sentinel and not a duration, so test for it before doing arithmetic: taking 30 elapsed from
// -1000 leaves -1030, which no longer compares equal and would read as long expired.
constexpr int UPNPCP_LIFETIME_FOREVER = -1000;

// These are plain numbers and not flags. Joining RENDERER and SERVER with a bitwise or gives 1 | 2
// = 3, which is the value of TV, so a device has one type and lists are filtered by equality.
enum {
    UPNPCP_DEVICE_INVALID = -1,
    UPNPCP_DEVICE_RENDERER = 1,
    UPNPCP_DEVICE_SERVER = 2,
    UPNPCP_DEVICE_TV = 3,
    UPNPCP_DEVICE_ROOT = 4,
};

// An intrusive link: it is embedded in the record it chains and points at other links, not at
// devices. Getting from a link back to its device means subtracting the offset of the link member,
// since that member is not at the start of upnpcp_device and a plain cast would land in the wrong
// place.
struct upnpcp_link {
    upnpcp_link* next;
    upnpcp_link* prev;
};

struct upnpcp_device_icon {
    int width;
    int height;
    int depth;
    char* mimetype;
    char* url;
};

// A plain record without a destructor, so releasing its memory alone would leave the strings, the
// icon array and the service set behind. Anything added here as a pointer needs its own release
// wherever a device is taken apart, and a decision on whether upnpcp_device_info should carry it
// too.
struct upnpcp_device {
    uint32_t signature[2];
    int id;
    int type;
    char* reserved1;
    char* friendlyName;
    char* manufacturer;
    char* manufacturerURL;
    char* modelDescription;
    char* modelName;
    char* modelNumber;
    char* modelURL;
    char* serialNumber; // reserved: nothing fills it
    char* udn;
    char* presentationURL;
    char* deviceClass;
    char* location;
    // The icon array carries no length of its own, so this count has to change together with
    // icons.
    int iconCount;
    upnpcp_device_icon* icons;
    int lifetime;
    upnpcp_service* services;
    int select;
    int refcount;
    upnpcp_link link;
};

// The ring member is a bare link with no device around it. A walk has to recognise it by address
// before converting a link to a device, otherwise it would treat the memory around the list head
// as a device record.
struct upnpcp_device_list {
    int category;
    int count;
    mbmw_sema_t* lock;
    int holders;
    upnpcp_link ring;
};

// The copy of a device that travels to the application with UpdateDevice (771).
struct upnpcp_device_info {
    char* udn;
    int type;
    // An int, where upnpcp_device holds a pointer to the service set: the receiver of the copy
    // cannot reach the live set through it.
    int services;
    char* friendlyName;
    char* manufacturer;
    char* manufacturerURL;
    char* modelDescription;
    char* modelName;
    char* modelNumber;
    char* modelURL;
    char* serialNumber;
    char* presentationURL;
    char* location;
    int iconCount;
    // Same icon type as in the live device. Copying only the array would leave both records
    // sharing the mimetype and url strings, so a copy that is to outlive the device needs its own
    // strings.
    upnpcp_device_icon* icons;
};

// Results marked nodiscard must be looked at by the caller. The removal, destroy, unlock and free
// functions leave the mark off, so they can be called as plain statements on cleanup paths.
[[nodiscard]] int upnpcp_device_init(upnpcp_device_list* list, int category);
[[nodiscard]] int upnpcp_process_device_init(upnpcp_device_list* list);
// The address of the description comes along with the element because a UPnP description may hold
// relative URLs, which mean nothing without the address they were fetched from.
[[nodiscard]] int upnpcp_device_add(upnpcp_device_list* list, IXML_Element* device,
    const char* location, int lifetime, upnpcp_device** out);
[[nodiscard]] int upnp_device_add_invalid_device(
    upnpcp_device_list* list, const char* udn, upnpcp_device** out);
[[nodiscard]] int upnpcp_process_device_add(
    upnpcp_device_list* list, const char* udn, upnpcp_device** out);
// UPnP devices repeat their announcements before the advertised duration runs out, so a device
// that is already listed needs its lifetime renewed and not a second entry.
[[nodiscard]] int upnpcp_device_update(upnpcp_device* device, int lifetime);
[[nodiscard]] int upnpcp_device_search(
    upnpcp_device_list* list, const char* udn, upnpcp_device** out);
[[nodiscard]] int upnpcp_device_search_node(
    upnpcp_device_list* list, int key_kind, const char* key, upnpcp_device** out);
// A GENA event message identifies its subscription by SID and does not name the device, so this
// lookup is the way from an incoming event back to the device.
[[nodiscard]] int upnpcp_device_search_by_sid(
    upnpcp_device_list* list, const char* sid, upnpcp_device** out);
// The completion of an asynchronous libupnp subscription reports the publisher's event URL, and
// the SID is new at that moment, so the URL is the usable key here.
[[nodiscard]] int upnpcp_device_search_by_evtlurl(
    upnpcp_device_list* list, const char* url, upnpcp_device** out);
// The counterpart for actions, whose libupnp completion reports the control URL.
[[nodiscard]] int upnpcp_device_search_by_ctrlurl(
    upnpcp_device_list* list, const char* url, upnpcp_device** out);
// A service set has no pointer back to the device that holds it, so the owner has to be found by
// searching the list.
[[nodiscard]] int upnpcp_device_search_by_service(
    upnpcp_device_list* list, const upnpcp_service* set, upnpcp_device** out);
[[nodiscard]] int upnpcp_device_next(
    upnpcp_device_list* list, upnpcp_device* device, upnpcp_device** out);
[[nodiscard]] int upnpcp_device_check_device_type(const upnpcp_device_list* list, int type);
upnpcp_service* upnpcp_device_get_serviceptr(const upnpcp_device* device);
[[nodiscard]] int upnpcp_device_get_referencecount(const upnpcp_device* device);
[[nodiscard]] int upnpcp_device_get_selectinfo(const upnpcp_device* device);
[[nodiscard]] int upnpcp_device_set_selectinfo(upnpcp_device* device, int flag);
[[nodiscard]] int upnpcp_device_resolve_url(IXML_Element* device, const char* base, char* buffer);
[[nodiscard]] int upnpcp_device_get_device_type(IXML_Element* device, int* type, char** class_text);
[[nodiscard]] int upnpcp_device_icon_parsing(
    upnpcp_device* device, IXML_Element* element, const char* base);
using upnpcp_leave_fn = int (*)(upnpcp_device* device);
// The leave callback is a bare function pointer without a context argument, so it can work only
// from the device it receives and from global state.
[[nodiscard]] int upnpcp_device_valid_check(
    upnpcp_device_list* list, int client, int elapsed, upnpcp_leave_fn leave);
int upnpcp_device_remove(upnpcp_device_list* list, upnpcp_device* device);
int upnpcp_process_device_remove(upnpcp_device_list* list, upnpcp_device* device);
int upnpcp_device_remove_all(upnpcp_device_list* list);
int upnpcp_process_device_remove_all(upnpcp_device_list* list);
int upnp_device_remove_all_by_devicetype(upnpcp_device_list* list, int type);
[[nodiscard]] int upnpcp_device_unsubscribe_all(upnpcp_device_list* list);
[[nodiscard]] int upnpcp_device_refresh(upnpcp_device_list* list, int type, int unsubscribe);
int upnpcp_device_display(upnpcp_device_list* list);
[[nodiscard]] int upnpcp_device_count(const upnpcp_device_list* list);
int upnpcp_device_delete_node(upnpcp_device* device);
int upnpcp_device_destroy(upnpcp_device_list* list);
int upnpcp_process_device_destroy(upnpcp_device_list* list);
// Take the result seriously: upnpcp_device_unlock belongs only after a lock that succeeded, and
// every way out of the locked section needs it.
[[nodiscard]] int upnpcp_device_lock(upnpcp_device_list* list);
int upnpcp_device_unlock(upnpcp_device_list* list);
// The record handed back through out is separate from the device and is released with
// upnpcp_device_info_free, not with the functions that take a upnpcp_device.
[[nodiscard]] int upnp_device_make_update(const upnpcp_device* device, upnpcp_device_info** out);
int upnpcp_device_info_free(upnpcp_device_info* info);

// ---- services -------------------------------------------------------------------------------

constexpr uint32_t UPNPCP_SERVICE_SIGNATURE = 0xBBAA2211u;

// The context of one action while it is under way. It crosses the asynchronous callback as a void
// pointer, which loses its type, so the signature gives the receiving side something to check
// before it follows set. The caller value is an uintptr_t and can therefore carry a number or a
// pointer without loss.
struct upnpcp_action_cookie {
    uint8_t signature[8]; // CA FE CA FE 12 34 56 78
    upnpcp_service* set;
    uintptr_t caller;
};

using upnpcp_request_fn = int (*)(upnpcp_service* set, void* request, upnpcp_action_cookie* cookie);
using upnpcp_response_fn
    = int (*)(upnpcp_service* set, IXML_Document* result, int error, uintptr_t caller);

// One row per action, pairing the builder of the request with the parser of its answer. Rows are
// addressed by index elsewhere, so inserting or moving one shifts the meaning of the indexes after
// it.
struct upnpcp_action_entry {
    int type;
    const char* name;
    int in;
    int out;
    upnpcp_request_fn request;
    upnpcp_response_fn response;
};

struct upnpcp_state_variable {
    int data_type; // 0 ui4, 1 ui2, 2 ui1, 3 i4, 4 i2, 5 i1, 6 boolean, 7 string, -1 other
    int send_events;
    int reserved;
    int minimum;
    // Wider than minimum because a ui4 may go up to 4294967295, beyond the 2147483647 an int can
    // hold. This helps only where long has 64 bits.
    long maximum;
    int type; // index in the service type's state-variable list
    int step;
    // Fixed storage: 63 characters and the terminator.
    char name[64];
    int allowed_count;
    // A pointer to rows of 64 characters, not an array of string pointers. The rows lie in one
    // block, so allowed[3] starts 192 bytes in, and the block is released as a whole. Valid rows
    // run from 0 to allowed_count - 1.
    char (*allowed)[64];
};

struct upnpcp_scpd_argument {
    int direction; // 0 in, 1 out, -1 other
    char name[64];
    // A bare pointer to a variable described elsewhere. The variable has to outlive the argument,
    // and moving or reallocating the array it sits in would leave this pointer stale.
    upnpcp_state_variable* related;
};

// Inputs and outputs share the one argument array; direction tells them apart, so a count of
// inputs has to be made by looking at each entry.
struct upnpcp_scpd_action {
    int type;
    char name[64];
    int argument_count;
    upnpcp_scpd_argument* arguments;
};

struct upnpcp_service_desc {
    int action_count;
    upnpcp_scpd_action* actions;
    int state_count;
    upnpcp_state_variable* states;
};

// A hand-made virtual table: generic code works on upnpcp_service_info and reaches the type's own
// behaviour through these pointers. The description parser has parameters for both an XML document
// and raw text, matching the two ways a description is read. The completion entry has the shape of
// a libupnp callback, with the cookie as its last argument.
struct upnpcp_process_tbl {
    int (*create)(upnpcp_service_info** out);
    int (*destroy)(upnpcp_service_info* service);
    int (*scpd_parse)(upnpcp_service_info* service, IXML_Document* doc, const char* text);
    int (*init_action)(upnpcp_service* set, upnpcp_service_info* service);
    int (*event_noti)(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);
    int (*action_complete)(Upnp_EventType kind, const void* event, void* cookie);
};

// The part shared by the four service clients. Each client's record embeds it as its first member,
// so generic code can handle any of them through this type, while the record behind the pointer is
// larger than what is visible here.
struct upnpcp_service_info {
    int type;
    int version;
    char* serviceType;
    char* serviceId;
    char* scpdURL;
    char* controlURL;
    char* eventURL;
    char* sid; // 256 bytes once subscribed
    mbmw_sema_t* lock;
    int lock_word;
    upnpcp_process_tbl* ops;
    int action_count;
    // Not const, unlike g_avt_actions and the other built-in tables, so one of those cannot be
    // assigned here without a cast. Its length is action_count.
    upnpcp_action_entry* actions;
    upnpcp_service_desc* desc;
};

using upnpcp_complete_cb
    = int (*)(int type_bit, int event_kind, const void* event, upnpcp_action_cookie* cookie);
using upnpcp_scpd_cb = int (*)(upnpcp_service* set, upnpcp_service_info* service);
using upnpcp_event_cb = int (*)(uint32_t id, void* payload, int size);
using upnpcp_response_cb
    = int (*)(uint32_t id, void* payload, int error, int size, uintptr_t caller);

// The services of one device together with the callbacks that report their results. The slots are
// pointers and not records because the clients differ in size: an AVTransport record is larger
// than the common head. Capacity is the room in slots and count the number in use, so count must
// stay at or below capacity.
struct upnpcp_service {
    uint32_t signature[2];
    int client;
    int device_type;
    const char* udn;
    const char* location;
    int capacity;
    int count;
    upnpcp_service_info** slots;
    upnpcp_complete_cb complete;
    upnpcp_scpd_cb scpd_ready;
    upnpcp_event_cb event;
    // The payload arrives as a void pointer and the message id is the only thing that tells its
    // type, so the id has to be kept with the payload until upnpcp_free_payload is called with
    // both. Compared with the event callback, this one adds the error and the caller value that
    // was put into the cookie.
    upnpcp_response_cb response;
};

// A service type has two keys, its bit and its row in this table. Both are plain ints, so the
// compiler cannot notice one being passed for the other; upnpcp_service_get_index takes the bit,
// while the get_servicetype functions take the row.
struct upnpcp_service_type {
    int bit;
    int version;
    // UPnP service types end in a version number, so a device may announce a later version than
    // the one in full_type. A comparison against the part before the version still matches it.
    const char* prefix;
    const char* full_type;
    const char* name;
    int (*create)(upnpcp_service_info** out);
    int (*regist)(int mode);
    // InstanceID belongs to the actions of AVTransport and RenderingControl, and their clients
    // below declare setters with this signature.
    int (*set_instance_id)(upnpcp_service* set, int id);
};

// The five supported service types, installed by the controller at start.
extern const upnpcp_service_type g_upnpcp_service_types[5];

// The table carries no length, so count must not exceed its rows; for g_upnpcp_service_types that
// is 5, with rows 0 to 4.
[[nodiscard]] int upnpcp_service_init(int count, const upnpcp_service_type* table);
int upnpcp_service_close();

// The control point's own exchange threads, for actions and device descriptions: started with
// the controller, stopped (exchanges in flight cancelled, waiting ones dropped with a failed
// completion) before its device lists go; the stop reports how many connected exchanges it shut
// down.
[[nodiscard]] int upnpcp_exchanges_start();
int upnpcp_exchanges_stop();
// Fetches the description at location for the device udn on those threads, bounded in bytes
// and time: a few at a time against one server, and a device or server whose fetch failed is
// left alone for a while (a device that never answers cannot hold up the others). done runs on
// an exchange thread with 0 and the document (done's to free) or a failure code of
// upnpcp_http.h, also for a fetch dropped unrun. 0 queued, 1 already waiting, -1 refused (too
// many waiting, or the device or server backing off), -2 missing argument.
using upnpcp_described_fn = std::function<void(int rc, IXML_Document* doc)>;
// Only negative results are failures: 1 means the fetch is already waiting, so a test for nonzero
// would misread it. Since done runs on another thread, possibly after the caller has returned, it
// must not capture the caller's local variables by reference.
[[nodiscard]] int upnpcp_describe_device(
    const char* udn, const char* location, upnpcp_described_fn done);
[[nodiscard]] int upnpcp_service_get_table_num();
const upnpcp_service_type* upnpcp_service_get_service_table();
const uint8_t* upnpcp_service_get_initcode();
[[nodiscard]] int upnpcp_service_get_servicetype_num(int row);
const char* upnpcp_service_get_servicetype(int row);
const char* upnpcp_service_get_servicetype_version(int row);
[[nodiscard]] int upnpcp_service_get_servicetype_support_version(int row);
const char* upnpcp_service_get_servicetype_name(int row);
[[nodiscard]] int upnpcp_service_get_index(int bit);
[[nodiscard]] int upnpcp_service_regist_vptr(int mode);
[[nodiscard]] int upnpcp_service_set_instance_id(upnpcp_service* set, int bit, int id);

[[nodiscard]] int upnpcp_service_create(const char* udn, const char* location, int capacity,
    int device_type, int client, upnpcp_complete_cb complete, upnpcp_scpd_cb scpd,
    upnpcp_event_cb event, upnpcp_response_cb response, upnpcp_service** out);
int upnpcp_service_destory(upnpcp_service* set);
[[nodiscard]] int upnpcp_service_check_handle(const upnpcp_service* set);
[[nodiscard]] int upnpcp_service_add(upnpcp_service* set, upnpcp_service_info* service);
int upnpcp_service_remove(upnpcp_service* set, upnpcp_service_info* service);
[[nodiscard]] int upnpcp_service_get_enabled_service(const upnpcp_service* set);
// Looks up by type bit, while the next function takes a position. Both are ints, so a mix-up
// compiles silently.
upnpcp_service_info* upnpcp_service_info_get(const upnpcp_service* set, int bit);
upnpcp_service_info* upnpcp_service_info_get_byindex(const upnpcp_service* set, int index);
upnpcp_service_info* upnpcp_service_info_search(
    const upnpcp_service* set, int key_kind, const char* key);
[[nodiscard]] int upnpcp_service_info_get_from_device(
    upnpcp_service* set, IXML_Document* description);
[[nodiscard]] int upnpcp_service_info_create(
    int row, const char* service_type, upnpcp_service_info** out);
int upnpcp_service_info_destory(upnpcp_service_info* service);
// Common head of a type client's record: the lock and the operations.
[[nodiscard]] int upnpcp_service_info_init_head(
    upnpcp_service_info* service, const char* lock_name, upnpcp_process_tbl* ops);
int upnpcp_service_info_free_head(upnpcp_service_info* service);

// Descriptions.
[[nodiscard]] int upnpcp_service_parse_scpd(upnpcp_service* set, int index);
[[nodiscard]] int upnpcp_service_parse_scpd_without_xml(upnpcp_service* set, int index);
[[nodiscard]] int upnpcp_service_retrieve_scpd(upnpcp_service* set);
// Fetches and parses the description of the service of type `bit` when it has no action table
// yet (XML, or text with the built-in tables when `light`), without the SCPD-ready callback.
[[nodiscard]] int upnpcp_service_ensure_actions(upnpcp_service* set, int bit, int light);
[[nodiscard]] int upnpcp_service_retrieve_scpd_without_xml(upnpcp_service* set);
// Rows must match the length of the table passed: 21 for g_avt_actions, 20 for g_cds_actions, 5
// for g_cms_actions and 37 for g_rcs_actions.
[[nodiscard]] int upnpcp_service_desc_parse(
    upnpcp_service_info* service, IXML_Document* doc, const upnpcp_action_entry* table, int rows);
[[nodiscard]] int upnpcp_service_desc_parse_xml(
    upnpcp_service_info* service, IXML_Document* doc, upnpcp_service_desc** out);
[[nodiscard]] int upnpcp_service_desc_parse_raw(
    upnpcp_service_info* service, const char* text, const upnpcp_action_entry* table, int rows);
// The result is a pointer to a variable of the description and not a copy, so it is of no use once
// the description has been destroyed.
upnpcp_state_variable* upnpcp_service_find_statevariable(
    upnpcp_service_desc* desc, const char* name);
[[nodiscard]] int upnpcp_service_desc_get_argsum(const upnpcp_service_desc* desc);
int upnpcp_service_destory_desc_table(upnpcp_service_desc* desc);
int upnpcp_service_destory_action_table(upnpcp_service_info* service);

// Actions.
[[nodiscard]] int upnpcp_service_create_action_cookie(
    upnpcp_service* set, uintptr_t caller, upnpcp_action_cookie** out);
[[nodiscard]] int upnpcp_service_check_action_cookie(const upnpcp_action_cookie* cookie);
int upnpcp_service_remove_action_cookie(upnpcp_action_cookie* cookie);
// The request is untyped and the index decides how it is read. The caller has to pass the
// structure that the row's request function expects, for instance avt_seek_request for a seek;
// nothing at compile time catches a wrong one.
[[nodiscard]] int upnpcp_service_action_request(upnpcp_service* set, int bit, int index,
    void* request, int application_type, upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_service_action_complete_process(upnpcp_service* set, int bit,
    IXML_Document* request, IXML_Document* result, int error, uintptr_t caller);
// A refused action comes back as a SOAP fault with a UPnPError element and its number. That number
// goes out through code, apart from the return value.
[[nodiscard]] int upnpcp_service_action_upnperror_process(IXML_Node* node, int* code);
// libupnp hands the request and result documents of a completed action to the callback: take
// them (the event keeps none), or release them.
[[nodiscard]] int upnpcp_service_take_completion(
    const void* event, IXML_Document** request, IXML_Document** result);
int upnpcp_service_release_completion(const void* event);
[[nodiscard]] int upnpcp_service_action_complete_check(
    int bit, Upnp_EventType kind, const void* event, void* cookie);
// The application type of the request being built (SetAVTransportURI serves local content for
// some types).
[[nodiscard]] int upnpcp_service_get_application_type();
[[nodiscard]] int upnpcp_service_get_action_idx(
    const upnpcp_service_info* service, const char* name);
[[nodiscard]] int upnpcp_service_response_parse(
    IXML_Document* response, int count, const char* const* names, char** fields, int field_count);
// Builds the action (row name, serviceType, in-count, then name/value pairs) and sends it with
// the cookie: 0, or -1 when it could not be built or sent.
[[nodiscard]] int upnpcp_service_send(upnpcp_service* set, upnpcp_service_info* service,
    const upnpcp_action_entry* row, int pairs, const char* const* names, const char* const* values,
    upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_send_action(upnpcp_service* set, upnpcp_service_info* service,
    IXML_Document* action, upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_download_urlitem(const char* url, char** out, char* content_type);
[[nodiscard]] int upnpcp_retrieve_scpd(const char* url, IXML_Document** out);
[[nodiscard]] int upnpcp_send_search(
    int client, const char* target, int device_kind, int service_bit);
[[nodiscard]] int upnpcp_service_resolve_url(const char* base, const char* relative, char** out);

// Smaller helpers of the generic layer.
[[nodiscard]] int upnpcp_service_count_increase(upnpcp_service* set);
[[nodiscard]] int upnpcp_service_count_decrease(upnpcp_service* set);
[[nodiscard]] int upnpcp_service_info_update(upnpcp_service* set);
[[nodiscard]] int upnpcp_service_info_retrieve_scpd(
    upnpcp_service* set, upnpcp_service_info* service);
[[nodiscard]] int upnpcp_service_info_retrieve_scpd_wihtout_xml(
    upnpcp_service* set, upnpcp_service_info* service);
[[nodiscard]] int upnpcp_service_get_action_type(
    const upnpcp_service_info* service, const char* name);
[[nodiscard]] int upnpcp_service_get_arg_num(const upnpcp_service_info* service, int index);
// Sends row `row` of the service of type `bit` with InstanceID only, without arguments, or with
// one decimal argument.
[[nodiscard]] int upnpcp_service_send_common_action(
    upnpcp_service* set, int bit, int row, int instance_id, upnpcp_action_cookie* cookie);
// For actions that define no InstanceID argument, as is the case with those of ContentDirectory
// and ConnectionManager in the UPnP standard.
[[nodiscard]] int upnpcp_service_send_common_action_no_id(
    upnpcp_service* set, int bit, int row, upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_send_action_numeric(upnpcp_service* set, int bit, int row,
    const char* name, int value, upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_service_response_parse_no_index(
    IXML_Document* response, int count, const char* const* names, char** fields);
// The value of a state variable read from the service's control URL (owned copy, or none).
[[nodiscard]] int upnpcp_get_variables(upnpcp_service* set, int bit, const char* name, char** out);
// A UpnpString belongs to the libupnp event it came from, which lasts only for the callback, so
// text that is needed later has to be copied.
char* upnpcp_service_copy_eventstring(const UpnpString* text);
[[nodiscard]] int upnpcp_device_init_lock(mbmw_sema_t** lock, const char* name);
int upnpcp_device_deinit_lock(mbmw_sema_t* lock);

// ---- eventing -------------------------------------------------------------------------------

struct mcp_event_info_t {
    // Refers to the variable of this entry; the service itself is identified once, by the type in
    // upnpcp_service_event.
    int nType;
    char* sStateValue;
    char* sProperty;
};

struct upnpcp_service_event {
    char* udn;
    int type;
    int count;
    mcp_event_info_t* variables;
};

struct upnpcp_event_pair {
    char* name;
    char* value;
    // A second pair for entries that a name and value alone do not identify. In a RenderingControl
    // LastChange, a Volume element has a channel attribute beside its value, and without it the
    // left and right volumes would look the same.
    char* extra_name;
    char* extra_value;
};

// The working state of parsing one event. An IXML node list refers to nodes of the document
// without owning them, so the document must stay alive as long as properties is in use.
struct upnpcp_event_handle {
    int property_count;
    IXML_NodeList* properties;
    int pair_count;
    upnpcp_event_pair* pairs;
};

[[nodiscard]] int upnpcp_service_subscribe_event(upnpcp_service* set, int timeout);
// In GENA a renewal keeps the existing SID and must arrive before the timeout ends. After that
// only a fresh subscription helps, which brings a new SID and an initial event with the current
// state.
[[nodiscard]] int upnpcp_service_renewal_subscribe_event(upnpcp_service* set, int timeout);
[[nodiscard]] int upnpcp_service_unsubscribe_event(upnpcp_service* set);
int upnpcp_service_remove_event(upnpcp_service* set);
// Until the SID is recorded here, an event that carries it cannot be matched to its service.
[[nodiscard]] int upnpcp_service_update_subscribe_id(
    upnpcp_service* set, const char* url, const char* sid);
[[nodiscard]] int upnpcp_service_event_noti(
    upnpcp_service* set, const char* sid, IXML_Document* doc);
upnpcp_event_handle* upnpcp_service_create_event_handle(IXML_Document* doc);
[[nodiscard]] int upnpcp_service_event_property_parse(upnpcp_event_handle* handle);
// LastChange is an XML document carried as text inside a property, so it needs a parse of its own
// after the property set has been read. It may describe several instances, hence the instance_id.
[[nodiscard]] int upnpcp_service_event_lastchange_parse(
    upnpcp_event_handle* handle, int instance_id, const char* ns);
upnpcp_service_event* upnpcp_service_make_event_info_ex(
    const char* udn, int bit, const upnpcp_event_handle* handle);
// Builds the event from a client's stored state strings. Count has to be the length of that array:
// 21 for AVTransport, 5 for ContentDirectory, 17 for RenderingControl.
upnpcp_service_event* upnpcp_service_make_event_info(
    const char* udn, int bit, int count, char* const* slots);
int upnpcp_service_destroy_event_handle(upnpcp_event_handle* handle);
[[nodiscard]] int upnpcp_service_refresh_stateinfo(char** slots, int count);
int upnpcp_service_event_free(upnpcp_service_event* event);
// Full-path notification shared by the four types: property set or LastChange of a namespace.
[[nodiscard]] int upnpcp_service_event_noti_full(upnpcp_service* set, upnpcp_service_info* service,
    IXML_Document* doc, int instance_id, const char* ns);

// ---- service clients ------------------------------------------------------------------------

struct dmc_action_result {
    // Each result record down to rcs_value_result begins with the device's UDN, because answers
    // arrive asynchronously and those of several devices may be mixed.
    char* udn;
    int error;
};

struct avt_transport_settings {
    char* udn;
    char* PlayMode;
    char* RecQualityMode;
    int error;
};

struct avt_device_caps {
    char* udn;
    char* PlayMedia;
    char* RecMedia;
    char* RecQualityModes;
    int error;
};

struct avt_transport_info {
    char* udn;
    char* CurrentTransportState;
    char* CurrentTransportStatus;
    char* CurrentSpeed;
    int error;
};

struct avt_position_info {
    char* udn;
    int Track;
    // Kept as the text the device sent. UPnP writes durations as hours, minutes and seconds, so
    // 0:03:25 stands for 3 * 60 + 25 = 205 seconds, but a device may also answer NOT_IMPLEMENTED,
    // so a conversion must allow for text that is no time.
    char* TrackDuration;
    media_metadata_t* TrackMetaData;
    int TrackMetaDataCount;
    char* TrackURI;
    char* RelTime;
    char* AbsTime;
    // AVTransport uses 2147483647 for a counter the device does not support. That is the largest
    // 32-bit int, so adding to it without a check overflows.
    int RelCount;
    int AbsCount;
    int error;
};

struct avt_media_info {
    char* udn;
    int NrTracks;
    char* MediaDuration;
    char* CurrentURI;
    media_metadata_t* CurrentURIMetaData;
    int CurrentURIMetaDataCount;
    char* NextURI;
    media_metadata_t* NextURIMetaData;
    int NextURIMetaDataCount;
    char* PlayMedium;
    char* RecordMedium;
    char* WriteStatus;
    int error;
};

struct cds_capabilities {
    char* udn;
    char* caps;
    int reserved;
    int error;
};

struct cds_browse_result {
    char* udn;
    // The size of the whole result, while NumberReturned covers this answer only. With 75 matches
    // fetched 30 at a time, the starts are 0, 30 and 60 and the last answer brings 15. A server
    // that cannot work out the total may report 0, so paging should not rest on this field alone.
    int TotalMatches;
    int reserved;
    // Changes when the container's content changes; pages with different values may overlap or
    // leave gaps.
    int UpdateID;
    int NumberReturned;
    media_metadata_t* objects;
    int reserved2;
};

struct cms_protocol_info {
    char* udn;
    int count;
    media_protocolinfo_t* infos;
    int error;
};

struct rcs_presets_result {
    char* udn;
    // UPnP sends the presets as one comma-separated string, so
    // FactoryDefaults,InstallationDefaults names two.
    char* CurrentPresetNameList;
    int reserved;
};

struct rcs_value_result {
    char* udn;
    // The record does not say what the number measures; that follows from the message id it is
    // delivered with.
    int value;
    int reserved;
};

// Requests built by the controller core; the first field is always the device's UDN.
struct avt_seturi_request {
    // With the UDN in first place, code holding only a void pointer can read the target device
    // before it knows the request's type. New fields have to go after it.
    char* udn;
    char* uri;
    media_metadata_t* metadata;
};
struct avt_play_request {
    char* udn;
    int reserved;
    int speed;
    int reserved2;
};
struct avt_speed_request {
    char* udn;
    // Text and not a number, because UPnP speeds may be fractions such as 1/2.
    char* speed;
};
struct avt_seek_request {
    char* udn;
    // Decides how target is read: with REL_TIME it is a time such as 0:01:30, with TRACK_NR a
    // track number such as 3.
    char* unit;
    char* target;
};
struct avt_playmode_request {
    char* udn;
    char* mode;
};
struct cds_browse_request {
    char* udn;
    char* object;
    int flag;
    char* filter;
    int start;
    // In ContentDirectory a requested count of 0 asks for all entries, so it is not a way to ask
    // for none.
    int count;
    char* sort;
};
struct cds_search_request {
    char* udn;
    char* container;
    // Takes the place of the browse flag. The fields after it sit at different offsets than in
    // cds_browse_request, so the two structures cannot stand in for each other.
    char* criteria;
    char* filter;
    int start;
    int count;
    char* sort;
};
struct rcs_preset_request {
    char* udn;
    char* preset;
};
struct rcs_channel_request {
    char* udn;
    int channel;
    int value;
};
// For actions that need nothing beyond the target device.
struct udn_request {
    char* udn;
};

// AVTransport.
constexpr int AVT_SLOT_COUNT = 21;
// The head must stay the first member: the client is passed around as a upnpcp_service_info
// pointer and converted back to this type, which works only while both start at the same address.
struct upnpcp_avt_service {
    upnpcp_service_info head;
    int speed_index;
    int reserved;
    int instance_id;
    void* reserved_ptr;
    int filled;
    char* slots[AVT_SLOT_COUNT];
};
// The length equals AVT_SLOT_COUNT, but the two count different things, actions here and stored
// strings there, so a change to one does not call for a change to the other.
extern const upnpcp_action_entry g_avt_actions[21];
[[nodiscard]] int upnpcp_avt_create(upnpcp_service_info** out);
// Needed in place of a release of the head alone, which would know nothing of the slots that
// follow it.
int upnpcp_avt_delete(upnpcp_service_info* service);
[[nodiscard]] int upnpcp_avt_regist_vfptr(int mode);
[[nodiscard]] int upnpcp_avt_get_avtransportid(upnpcp_service* set);
[[nodiscard]] int upnpcp_avt_set_avtransportid(upnpcp_service* set, int id);
[[nodiscard]] int upnpcp_avt_set_speed_idx(upnpcp_service_info* service, int index);
[[nodiscard]] int upnpcp_avt_change_speed_idx(upnpcp_service_info* service, int direction);
const char* upnpcp_avt_get_speed(const upnpcp_service_info* service);
[[nodiscard]] int upnpcp_avt_changeplayspeed(upnpcp_service* set, void* request, int value);
[[nodiscard]] int upnpcp_avt_send_common_action(
    int row, upnpcp_service* set, void* request, upnpcp_action_cookie* cookie);
[[nodiscard]] int upnpcp_avt_event_noti(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);
// Both notification functions have the signature of event_noti in upnpcp_process_tbl, so either
// can be installed there.
[[nodiscard]] int upnpcp_avt_event_noti_ex(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);

// ContentDirectory.
constexpr int CDS_SLOT_COUNT = 5;
struct upnpcp_cds_service {
    upnpcp_service_info head;
    int reserved;
    int NumberReturned;
    int TotalMatches;
    int UpdateID;
    int reserved2[2];
    char* slots[CDS_SLOT_COUNT];
};
extern const upnpcp_action_entry g_cds_actions[20];
[[nodiscard]] int upnpcp_cds_create(upnpcp_service_info** out);
int upnpcp_cds_delete(upnpcp_service_info* service);
[[nodiscard]] int upnpcp_cds_regist_vfptr(int mode);
[[nodiscard]] int upnpcp_cds_event_noti(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);
[[nodiscard]] int upnpcp_cds_event_noti_ex(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);

// ConnectionManager.
struct upnpcp_cms_service {
    upnpcp_service_info head;
    // These three ids are what ConnectionManager hands out in PrepareForConnection. Devices
    // without that action use 0 for them.
    int ConnectionID;
    int AVTransportID;
    int RcsID;
    char* connection_ids;
    int protocol_count;
    media_protocolinfo_t* protocols;
    void* reserved_ptr;
    uintptr_t connection[8];
};
extern const upnpcp_action_entry g_cms_actions[5];
[[nodiscard]] int upnpcp_cms_create(upnpcp_service_info** out);
int upnpcp_cms_delete(upnpcp_service_info* service);
[[nodiscard]] int upnpcp_cms_regist_vfptr(int mode);

// RenderingControl.
constexpr int RCS_SLOT_COUNT = 17;
struct upnpcp_rcs_service {
    upnpcp_service_info head;
    int instance_id;
    int filled;
    char* slots[RCS_SLOT_COUNT];
};
extern const upnpcp_action_entry g_rcs_actions[37];
// UPnP names channels by text such as Master, whereas rcs_channel_request holds an int; valid
// indexes into this table are 0 to 13.
extern const char* const g_rcs_channels[14];
[[nodiscard]] int upnpcp_rcs_create(upnpcp_service_info** out);
int upnpcp_rcs_delete(upnpcp_service_info* service);
[[nodiscard]] int upnpcp_rcs_regist_vfptr(int mode);
[[nodiscard]] int upnpcp_rcs_get_rcsid(upnpcp_service* set);
[[nodiscard]] int upnpcp_rcs_set_rcsid(upnpcp_service* set, int id);
[[nodiscard]] int upnpcp_rcs_get_current_volume(upnpcp_service* set);
[[nodiscard]] int upnpcp_rcs_event_noti(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);
[[nodiscard]] int upnpcp_rcs_event_noti_ex(
    upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc);

// Frees a completion payload of the given message id (and the record itself).
int upnpcp_free_payload(uint32_t id, void* payload);

#endif
