// The generic service layer under the four service clients: supported service types, each
// device's service set, service descriptions, actions sent with a cookie and their answers
// dispatched to the per-action parsers, UPnP errors, and M-SEARCH.
#include "upnpcp.h"
#include "upnpcp_http.h"
#include "upnpcp_jobs.h"

#include "mbm_debug.h"
#include "mbmw_os.h"
#include "str2enum.h"
#include "upnp_dlna_ext.h"
#include "upnp_xml.h"

#include <upnp/ActionComplete.h>
#include <upnp/upnptools.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Marks a live action cookie. It is written when the cookie is created, compared before a
// completion uses the void pointer it was handed, and zeroed just before the cookie is freed.
constexpr uint8_t kCookieSignature[8] = {0xCA, 0xFE, 0xCA, 0xFE, 0x12, 0x34, 0x56, 0x78};
// Marks a live service set in the same way: upnpcp_service_check_handle compares it and
// upnpcp_service_destory zeroes it.
constexpr uint8_t kSetSignature[8] = {0x11, 0x22, 0xAA, 0xBB, 0x11, 0x22, 0xAA, 0xBB};

// Borrowed from the caller of upnpcp_service_init, not copied, so that table has to outlive its
// use here. While the count is 0 the row lookups fail by range check and the null pointer is not
// read.
const upnpcp_service_type* g_types = nullptr;
int g_type_count = 0;

// Gives the qualified name, prefix included, so a comparison with a plain name matches only
// elements written without a prefix. child_named compares local names where prefixes are expected.
// The string belongs to the node.
const char* element_name(IXML_Node* node)
{
    return node != nullptr && ixmlNode_getNodeType(node) == eELEMENT_NODE
        ? ixmlNode_getNodeName(node)
        : nullptr;
}

// Looks at the first child only: an empty element, or one that begins with another element, gives
// null. The text belongs to the document, so callers copy it before that document is freed.
const char* node_text(IXML_Node* node)
{
    IXML_Node* child = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr;
    return child != nullptr && ixmlNode_getNodeType(child) == eTEXT_NODE
        ? ixmlNode_getNodeValue(child)
        : nullptr;
}

// Searches direct children only and steps over text and comments. A null name accepts the first
// element of whatever name, and a null parent gives null, so calls can be nested without checks
// between them.
IXML_Node* first_element(IXML_Node* parent, const char* name)
{
    for (IXML_Node* child = parent != nullptr ? ixmlNode_getFirstChild(parent) : nullptr;
         child != nullptr; child = ixmlNode_getNextSibling(child)) {
        const char* n = element_name(child);
        if (n != nullptr && (name == nullptr || std::strcmp(n, name) == 0))
            return child;
    }
    return nullptr;
}

IXML_Node* first_descendant(IXML_Node* root, const char* name)
{
    if (root == nullptr)
        return nullptr;
    IXML_NodeList* list
        = ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(root), name);
    IXML_Node* node = list != nullptr ? ixmlNodeList_item(list, 0) : nullptr;
    // Freeing the list drops only the list; the node found belongs to the document and stays valid
    // as long as that does.
    if (list != nullptr)
        ixmlNodeList_free(list);
    return node;
}

IXML_Node* doc_root(IXML_Document* doc)
{
    return doc != nullptr ? first_element(reinterpret_cast<IXML_Node*>(doc), nullptr) : nullptr;
}

void copy_name(char (&field)[64], const char* text)
{
    // strncpy writes no terminator when the text fills the space, hence the explicit one below. At
    // most 63 characters are kept, and null becomes the empty string.
    std::strncpy(field, text != nullptr ? text : "", sizeof(field) - 1);
    field[sizeof(field) - 1] = '\0';
}

// Rows of an action table copied into the parsed action's index; unparsed rows stay empty.
int install_actions(
    upnpcp_service_info* service, const upnpcp_action_entry* table, int rows, const bool* keep)
{
    // The old table goes first, so a failed allocation leaves the service with no table and a
    // count of 0. Elsewhere a null actions pointer means "not parsed yet", and the description is
    // then fetched again.
    upnpcp_service_destory_action_table(service);
    service->actions
        = static_cast<upnpcp_action_entry*>(mbmw_calloc(rows, sizeof(upnpcp_action_entry)));
    if (service->actions == nullptr)
        return -3;
    service->action_count = rows;
    // Row numbers survive the filtering. With keep = {true, false, true}, row 2 stays at index 2
    // and row 1 stays zeroed with a null name, which is how find_named and declared_row recognise
    // an action the device does not offer.
    for (int i = 0; i < rows; ++i)
        if (keep[i])
            service->actions[i] = table[i];
    return 0;
}

// Frees a description with everything it owns. The related pointers of the arguments point into
// the states array, so they are not freed on their own. The counts have to cover each entry that
// received an allocation.
void free_desc(upnpcp_service_desc* desc)
{
    if (desc == nullptr)
        return;
    for (int i = 0; i < desc->action_count; ++i)
        mbmw_free(desc->actions[i].arguments);
    mbmw_free(desc->actions);
    for (int i = 0; i < desc->state_count; ++i)
        mbmw_free(desc->states[i].allowed);
    mbmw_free(desc->states);
    mbmw_free(desc);
}

// Written just before a request function runs, so that the function can read it through
// upnpcp_service_get_application_type. It is one value for the whole process and holds what the
// latest request passed.
int g_application_type = 0;

int call_request(upnpcp_service* set, upnpcp_request_fn request, void* record, int application_type,
    upnpcp_action_cookie* cookie)
{
    // A row left empty by install_actions has no request function, so asking for an action the
    // device does not declare ends here with -1.
    if (request == nullptr)
        return -1;
    g_application_type = application_type;
    return request(set, record, cookie);
}

// An action's name and response function: a row of the service's action table.
struct responder {
    // Both members are null for a row the device does not offer, so users test them before use.
    // Reading rows through responder_at keeps the search and the dispatch independent of how a
    // table is laid out.
    const char* name;
    upnpcp_response_fn response;
};
using responder_at = responder (*)(const upnpcp_service_info* service, int index);

// Makes no range check: callers stay below service->action_count.
responder table_row(const upnpcp_service_info* service, int index)
{
    return {service->actions[index].name, service->actions[index].response};
}

// Returns the index of the first row with exactly this name, -1 when there is none and -2 for a
// null argument. Empty rows are stepped over by their null name.
int find_named(const upnpcp_service_info* service, int count, responder_at at, const char* name)
{
    if (service == nullptr || name == nullptr)
        return -2;
    for (int i = 0; i < count; ++i) {
        const char* n = at(service, i).name;
        if (n != nullptr && std::strcmp(n, name) == 0)
            return i;
    }
    return -1;
}

} // namespace

// Each type owns one bit, so a set's services can be combined into one mask. The full type must
// stay the prefix plus the version, because upnpcp_service_info_create records it for devices that
// offer another version. A row without a create function, such as ScheduledRecording, yields no
// service records.
const upnpcp_service_type g_upnpcp_service_types[5] = {
    {1, 1, "urn:schemas-upnp-org:service:ConnectionManager",
        "urn:schemas-upnp-org:service:ConnectionManager:1", "ConnectionManager", upnpcp_cms_create,
        upnpcp_cms_regist_vfptr, nullptr},
    {2, 1, "urn:schemas-upnp-org:service:AVTransport", "urn:schemas-upnp-org:service:AVTransport:1",
        "AVTransport", upnpcp_avt_create, upnpcp_avt_regist_vfptr, upnpcp_avt_set_avtransportid},
    {4, 1, "urn:schemas-upnp-org:service:ContentDirectory",
        "urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory", upnpcp_cds_create,
        upnpcp_cds_regist_vfptr, nullptr},
    {8, 1, "urn:schemas-upnp-org:service:RenderingControl",
        "urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl", upnpcp_rcs_create,
        upnpcp_rcs_regist_vfptr, upnpcp_rcs_set_rcsid},
    {16, 1, "urn:schemas-upnp-org:service:ScheduledRecording",
        "urn:schemas-upnp-org:service:ScheduledRecording:1", "ScheduledRecording", nullptr, nullptr,
        nullptr},
};

// ---- type table -----------------------------------------------------------------------------

namespace {

// One SOAP action on the exchange threads; its completion goes to the service type's
// action-complete operation as the UPnP library's own would.
struct action_job {
    // The job holds copies of its strings because it runs on another thread, after
    // upnpcp_service_send has freed the action document they were taken from.
    std::string url;
    std::string headers;
    std::string body;
    std::string request; // the action element, for the completion's request document
    // Not null in a queued job: upnpcp_send_action refuses a service without a completion
    // operation before it builds one.
    Upnp_FunPtr done = nullptr;
    // Belongs to the job once it is queued. It is handed to the completion operation, and freed
    // here only when no event can be made to carry it there.
    void* cookie = nullptr;
};

// Actions: four threads, 64 waiting. Descriptions: four threads, 32 waiting, two at a time
// against one server, a device or server that failed is left alone for 5 s, doubling to 5 min.
upnpcp_jobs g_action_jobs({4, 64, 4, 0, 0});
// In figures: a fifth waiting job for one server is refused, since 2 * 2 = 4 may wait. Failures in
// a row give pauses of 5, 10, 20, 40, 80 and 160 s, then 300 s, because 320 is over the cap.
upnpcp_jobs g_description_jobs({4, 32, 2, 5000, 300000});

// Compares local names, so "s:Body" and "SOAP-ENV:Body" both match "Body" whatever prefix a device
// picks. A null node gives null, which lets the Envelope and Body lookups be chained; a null local
// name takes the first element child.
IXML_Node* child_named(IXML_Node* node, const char* local)
{
    for (IXML_Node* c = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr; c != nullptr;
         c = ixmlNode_getNextSibling(c)) {
        const char* name = ixmlNode_getLocalName(c);
        if (ixmlNode_getNodeType(c) == eELEMENT_NODE && name != nullptr
            && (local == nullptr || std::strcmp(name, local) == 0))
            return c;
    }
    return nullptr;
}

// Copies a subtree into a document of its own by printing and parsing it again. run_action needs
// this because the answer must outlive the envelope it arrived in. The caller owns the copy; null
// means there was no node, or that printing or parsing failed.
IXML_Document* doc_of(IXML_Node* node)
{
    DOMString text = node != nullptr ? ixmlPrintNode(node) : nullptr;
    if (text == nullptr)
        return nullptr;
    IXML_Document* doc = upnp_xml_doc_create(text);
    ixmlFreeDOMString(text);
    return doc;
}

// Reports the end of an action, whether it was answered, failed or cancelled, to the service's
// completion operation. It takes over the result document, which may be null.
void complete_action(const action_job& job, int error, IXML_Document* result)
{
    UpnpActionComplete* event = UpnpActionComplete_new();
    // Without an event the completion operation cannot be called, so nobody else would receive the
    // result or the cookie: both are freed here.
    if (event == nullptr) {
        if (result != nullptr)
            ixmlDocument_free(result);
        upnpcp_service_remove_action_cookie(static_cast<upnpcp_action_cookie*>(job.cookie));
        return;
    }
    UpnpActionComplete_set_ErrCode(event, error);
    UpnpActionComplete_strcpy_CtrlUrl(event, job.url.c_str());
    // Rebuilt from text because the caller's action document is gone by now. dispatch_completion
    // reads the action's name from it when there is no answer element.
    UpnpActionComplete_set_ActionRequest(event, upnp_xml_doc_create(job.request.c_str()));
    UpnpActionComplete_set_ActionResult(event, result);
    (void)job.done(UPNP_CONTROL_ACTION_COMPLETE, event, job.cookie);
    // The operation takes the documents it keeps; what it left goes with the event.
    (void)upnpcp_service_release_completion(event);
    // The documents have been detached by this point, so deleting the event does not touch what
    // the completion operation took.
    UpnpActionComplete_delete(event);
}

// The answer's body element (200) or the UPnP error code of a fault (500); a transfer failure
// keeps its own code.
bool run_action(const action_job& job, int cancel_fd)
{
    upnpcp_http_answer answer{};
    // rc carries three kinds of value through this function: first the transfer's own code, then
    // UPNP_E_SUCCESS or UPNP_E_BAD_RESPONSE, or a positive UPnP error number. The cancel
    // descriptor lets upnpcp_jobs::stop() end an exchange that is waiting.
    int rc = upnpcp_http_exchange("POST", job.url.c_str(), job.headers.c_str(), job.body.data(),
        job.body.size(), &upnpcp_http_default_limits, &answer, cancel_fd);
    IXML_Document* result = nullptr;
    if (rc == UPNPCP_HTTP_OK) {
        // If the answer is not XML, envelope is null, the chained lookups give null, and the
        // action ends as UPNP_E_BAD_RESPONSE.
        IXML_Document* envelope = upnp_xml_doc_create(answer.body);
        IXML_Node* body
            = child_named(child_named(reinterpret_cast<IXML_Node*>(envelope), "Envelope"), "Body");
        if (answer.status == 200) {
            // The first element in the body is the answer itself, for example u:PlayResponse,
            // whatever its name. An empty body leaves result null and counts as a bad response.
            result = doc_of(child_named(body, nullptr));
            rc = result != nullptr ? UPNP_E_SUCCESS : UPNP_E_BAD_RESPONSE;
        } else {
            // Any status other than 200 is read as a fault. The search covers the whole envelope,
            // so the depth of UPnPError inside the fault's detail does not matter.
            IXML_NodeList* errors = envelope != nullptr
                ? ixmlDocument_getElementsByTagName(envelope, "UPnPError")
                : nullptr;
            IXML_Node* code = errors != nullptr
                ? child_named(ixmlNodeList_item(errors, 0), "errorCode")
                : nullptr;
            const char* text = upnp_xml_node_get_value(code);
            // A fault holding <errorCode>701</errorCode> gives rc 701. Missing text, or text that
            // does not start with a positive number, gives UPNP_E_BAD_RESPONSE, so a fault is not
            // mistaken for success.
            rc = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : UPNP_E_BAD_RESPONSE;
            if (errors != nullptr)
                ixmlNodeList_free(errors);
        }
        // Freed only now because the error text points into the envelope; the result is a separate
        // copy and is unaffected.
        if (envelope != nullptr)
            ixmlDocument_free(envelope);
        upnpcp_http_answer_free(&answer);
    }
    // For a fault the result is null and rc holds the error number, so the dispatcher finds the
    // action through its request.
    complete_action(job, rc, result);
    // A UPnP fault is positive and counts as success for the job queue: the device did answer.
    // Action jobs carry neither key nor server, so upnpcp_jobs::note records nothing for them
    // either way.
    return rc >= 0;
}

} // namespace

int upnpcp_service_init(int count, const upnpcp_service_type* table)
{
    // An empty table is refused and the previous one stays in place.
    if (table == nullptr || count <= 0)
        return -2;
    g_types = table;
    g_type_count = count;
    return 0;
}

int upnpcp_service_close()
{
    // From here on lookups by row or by bit fail, and no new service records can be created until
    // the next init. Existing sets keep their services.
    g_types = nullptr;
    g_type_count = 0;
    return 0;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_get_table_num() { return g_type_count; }
// reach-kept: service-set interface; nothing in the controller calls it
const upnpcp_service_type* upnpcp_service_get_service_table() { return g_types; }
// reach-kept: service-set interface; nothing in the controller calls it
const uint8_t* upnpcp_service_get_initcode() { return kSetSignature; }

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_get_servicetype_num(int row)
{
    // The argument is a row of the type table, not a type bit; upnpcp_service_get_index turns a
    // bit into a row. Out of range, or after close, the number getters give -1 and the text
    // getters null.
    return row >= 0 && row < g_type_count ? g_types[row].bit : -1;
}

// reach-kept: service-set interface; nothing in the controller calls it
const char* upnpcp_service_get_servicetype(int row)
{
    return row >= 0 && row < g_type_count ? g_types[row].prefix : nullptr;
}

// reach-kept: service-set interface; nothing in the controller calls it
const char* upnpcp_service_get_servicetype_version(int row)
{
    return row >= 0 && row < g_type_count ? g_types[row].full_type : nullptr;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_get_servicetype_support_version(int row)
{
    return row >= 0 && row < g_type_count ? g_types[row].version : -1;
}

// reach-kept: service-set interface; nothing in the controller calls it
const char* upnpcp_service_get_servicetype_name(int row)
{
    return row >= 0 && row < g_type_count ? g_types[row].name : nullptr;
}

int upnpcp_service_get_index(int bit)
{
    // The bit must be a single type bit, since it is compared for equality: 4 finds
    // ContentDirectory, while 5 finds nothing.
    for (int i = 0; i < g_type_count; ++i)
        if (g_types[i].bit == bit)
            return i;
    return -1;
}

int upnpcp_service_regist_vptr(int mode)
{
    // Lets each service type that has a registration function set itself up for the given mode.
    // Types without one are passed over, and results are not collected.
    for (int i = 0; i < g_type_count; ++i)
        if (g_types[i].regist != nullptr)
            g_types[i].regist(mode);
    return 0;
}

int upnpcp_service_set_instance_id(upnpcp_service* set, int bit, int id)
{
    const int row = upnpcp_service_get_index(bit);
    // In the table above only AVTransport and RenderingControl have this operation; the other
    // types give -1.
    if (row < 0 || g_types[row].set_instance_id == nullptr)
        return -1;
    return g_types[row].set_instance_id(set, id);
}

// ---- service set ----------------------------------------------------------------------------

int upnpcp_service_create(const char* udn, const char* location, int capacity, int device_type,
    int client, upnpcp_complete_cb complete, upnpcp_scpd_cb scpd, upnpcp_event_cb event,
    upnpcp_response_cb response, upnpcp_service** out)
{
    // The capacity is fixed for the life of the set: the slot array does not grow, and
    // upnpcp_service_add refuses a service once it is full.
    if (out == nullptr || capacity <= 0)
        return -2;
    auto* set = static_cast<upnpcp_service*>(mbmw_calloc(1, sizeof(upnpcp_service)));
    if (set == nullptr)
        return -3;
    set->slots
        = static_cast<upnpcp_service_info**>(mbmw_calloc(capacity, sizeof(upnpcp_service_info*)));
    if (set->slots == nullptr) {
        mbmw_free(set);
        return -3;
    }
    std::memcpy(set->signature, kSetSignature, sizeof(kSetSignature));
    set->client = client;
    set->device_type = device_type;
    // The identifier and the location are kept as pointers and upnpcp_service_destory does not
    // free them, so their owner must keep them valid for as long as the set is used.
    set->udn = udn;
    set->location = location;
    set->capacity = capacity;
    set->complete = complete;
    set->scpd_ready = scpd;
    set->event = event;
    set->response = response;
    *out = set;
    return 0;
}

// Gives 0 for a live set, -1 when the signature differs and -2 for null.
int upnpcp_service_check_handle(const upnpcp_service* set)
{
    if (set == nullptr)
        return -2;
    return std::memcmp(set->signature, kSetSignature, sizeof(kSetSignature)) == 0 ? 0 : -1;
}

int upnpcp_service_destory(upnpcp_service* set)
{
    if (upnpcp_service_check_handle(set) != 0)
        return -1;
    // The set owns the services added to it, so they go with it.
    for (int i = 0; i < set->count; ++i)
        upnpcp_service_info_destory(set->slots[i]);
    mbmw_free(set->slots);
    // Cleared before the memory is given back, so that it no longer carries the mark of a live
    // set.
    std::memset(set->signature, 0, sizeof(set->signature));
    mbmw_free(set);
    return 0;
}

int upnpcp_service_add(upnpcp_service* set, upnpcp_service_info* service)
{
    if (set == nullptr || service == nullptr)
        return -2;
    // A set holds at most one service of each type, which is why lookups by bit can stop at the
    // first match. Ownership passes only on 0; after -1 the caller still has to destroy the
    // service.
    if (set->count >= set->capacity || upnpcp_service_info_get(set, service->type) != nullptr)
        return -1;
    set->slots[set->count++] = service;
    return 0;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_remove(upnpcp_service* set, upnpcp_service_info* service)
{
    if (set == nullptr || service == nullptr)
        return -2;
    for (int i = 0; i < set->count; ++i) {
        if (set->slots[i] != service)
            continue;
        // Later services move down one place, so the used slots stay contiguous and in order, but
        // indexes taken earlier may now name another service. The removed service is not destroyed
        // and belongs to the caller again.
        for (int j = i; j + 1 < set->count; ++j)
            set->slots[j] = set->slots[j + 1];
        set->slots[--set->count] = nullptr;
        return 0;
    }
    return -1;
}

int upnpcp_service_get_enabled_service(const upnpcp_service* set)
{
    if (set == nullptr)
        return 0;
    // Services of types 1, 2 and 8 give 11. An empty or null set gives 0.
    int bits = 0;
    for (int i = 0; i < set->count; ++i)
        bits |= set->slots[i]->type;
    return bits;
}

upnpcp_service_info* upnpcp_service_info_get(const upnpcp_service* set, int bit)
{
    if (set == nullptr)
        return nullptr;
    for (int i = 0; i < set->count; ++i)
        if (set->slots[i]->type == bit)
            return set->slots[i];
    return nullptr;
}

// The index is the position in this set, not a row of the type table; a device without AVTransport
// has its ContentDirectory one place earlier.
upnpcp_service_info* upnpcp_service_info_get_byindex(const upnpcp_service* set, int index)
{
    return set != nullptr && index >= 0 && index < set->count ? set->slots[index] : nullptr;
}

upnpcp_service_info* upnpcp_service_info_search(
    const upnpcp_service* set, int key_kind, const char* key)
{
    if (set == nullptr || key == nullptr)
        return nullptr;
    for (int i = 0; i < set->count; ++i) {
        const upnpcp_service_info* s = set->slots[i];
        // Kind 0 searches by subscription identifier, 1 by control URL, and every other value by
        // event URL. A service that lacks the value is passed over.
        const char* value = key_kind == 0 ? s->sid : key_kind == 1 ? s->controlURL : s->eventURL;
        if (value != nullptr && std::strcmp(value, key) == 0)
            return set->slots[i];
    }
    return nullptr;
}

int upnpcp_service_info_init_head(
    upnpcp_service_info* service, const char* lock_name, upnpcp_process_tbl* ops)
{
    // The semaphore starts at 1, so it works as a lock that one holder can have at a time. The
    // operations are set only once it exists.
    if (mbmw_create_sema(&service->lock, lock_name, 1) != 0)
        return -1;
    service->lock_word = 6;
    service->ops = ops;
    return 0;
}

// Frees what all service records have in common but not the record itself. The string fields keep
// their old pointers, so it runs once, right before the record is freed.
int upnpcp_service_info_free_head(upnpcp_service_info* service)
{
    char* const strings[] = {service->serviceType, service->serviceId, service->scpdURL,
        service->controlURL, service->eventURL, service->sid};
    for (char* text : strings)
        mbmw_free(text);
    free_desc(service->desc);
    service->desc = nullptr;
    upnpcp_service_destory_action_table(service);
    if (service->lock != nullptr)
        mbmw_delete_sema(service->lock);
    service->lock = nullptr;
    return 0;
}

int upnpcp_service_info_create(int row, const char* service_type, upnpcp_service_info** out)
{
    if (out == nullptr || service_type == nullptr || row < 0 || row >= g_type_count)
        return -2;
    const upnpcp_service_type& type = g_types[row];
    // A type that is listed but has no client code ends here with -1, and the device scan simply
    // moves on to the next type.
    if (type.create == nullptr)
        return -1;
    upnpcp_service_info* service = nullptr;
    const int rc = type.create(&service);
    if (rc != 0 || service == nullptr)
        return rc != 0 ? rc : -1;
    service->type = type.bit;
    // The version is the number after the last colon. "urn:schemas-upnp-org:service:AVTransport:2"
    // gives 2, which differs from the supported 1, so the record gets version 1 and the type
    // ending in ":1". That stored type is later the namespace and SOAPACTION of each action.
    const char* colon = std::strrchr(service_type, ':');
    const int version = colon != nullptr ? std::atoi(colon + 1) : type.version;
    service->version = version;
    if (version != type.version || colon == nullptr) {
        // A device offering another version is recorded and addressed as the supported one.
        service->version = type.version;
        service->serviceType = MBM_strdup(type.full_type);
    } else {
        service->serviceType = MBM_strdup(service_type);
    }
    *out = service;
    return 0;
}

int upnpcp_service_info_destory(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    // A type's own destroy operation takes over the whole record, including the common part. The
    // steps below serve records that have no such operation.
    if (service->ops != nullptr && service->ops->destroy != nullptr)
        return service->ops->destroy(service);
    upnpcp_service_info_free_head(service);
    mbmw_free(service);
    return 0;
}

int upnpcp_service_resolve_url(const char* base, const char* relative, char** out)
{
    if (base == nullptr || relative == nullptr || out == nullptr)
        return -2;
    // The resolved string is newly allocated and becomes the caller's; out is left untouched on
    // failure.
    char* resolved = MBM_resolve_url(base, relative);
    if (resolved == nullptr)
        return -1;
    *out = resolved;
    return 0;
}

int upnpcp_service_info_get_from_device(upnpcp_service* set, IXML_Document* description)
{
    if (upnpcp_service_check_handle(set) != 0 || description == nullptr)
        return -2;
    char* url_base = upnp_xml_doc_get_item_value(description, "URLBase");
    // A URLBase in the description takes precedence over the address the description was fetched
    // from. base may point into url_base, so that string is freed only after the last URL has been
    // resolved.
    const char* base = url_base != nullptr ? url_base : set->location;
    if (base == nullptr) {
        mbmw_free(url_base);
        return -1;
    }
    IXML_NodeList* services = ixmlDocument_getElementsByTagName(description, "service");
    const int count = services != nullptr ? static_cast<int>(ixmlNodeList_length(services)) : 0;
    int rc = 0;
    // The table drives the outer loop, so services enter the set in table order, whatever order
    // the device lists them in. A full set ends the scan without an error.
    for (int row = 0; row < g_type_count && set->count < set->capacity && rc == 0; ++row) {
        for (int i = 0; i < count; ++i) {
            auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(services, i));
            const char* type = upnp_xml_element_get_value(element, "serviceType");
            // The prefix has no version, so a device offering ContentDirectory:3 matches too. The
            // first service element of a type is used and later ones are ignored.
            if (type == nullptr || std::strstr(type, g_types[row].prefix) == nullptr)
                continue;
            upnpcp_service_info* service = nullptr;
            if (upnpcp_service_info_create(row, type, &service) != 0)
                break;
            const char* id = upnp_xml_element_get_value(element, "serviceId");
            service->serviceId = id != nullptr ? MBM_strdup(id) : nullptr;
            const char* urls[3] = {upnp_xml_element_get_value(element, "SCPDURL"),
                upnp_xml_element_get_value(element, "controlURL"),
                upnp_xml_element_get_value(element, "eventSubURL")};
            char** fields[3] = {&service->scpdURL, &service->controlURL, &service->eventURL};
            // Missing or empty URLs stay null. Such a service is still added, but without a
            // control URL upnpcp_send_action refuses it.
            for (int k = 0; k < 3; ++k)
                if (urls[k] != nullptr && *urls[k] != '\0')
                    (void)upnpcp_service_resolve_url(base, urls[k], fields[k]);
            // A refused service still belongs to this function and is destroyed here. The error
            // ends the scan, while the services already added stay in the set.
            if (upnpcp_service_add(set, service) != 0) {
                upnpcp_service_info_destory(service);
                rc = -1;
            }
            break;
        }
    }
    if (services != nullptr)
        ixmlNodeList_free(services);
    mbmw_free(url_base);
    return rc;
}

// ---- descriptions ---------------------------------------------------------------------------

upnpcp_state_variable* upnpcp_service_find_statevariable(
    upnpcp_service_desc* desc, const char* name)
{
    // An argument that names no state variable arrives here with a null name and gets null back.
    if (desc == nullptr || name == nullptr)
        return nullptr;
    for (int i = 0; i < desc->state_count; ++i)
        if (std::strcmp(desc->states[i].name, name) == 0)
            return &desc->states[i];
    return nullptr;
}

int upnpcp_service_desc_get_argsum(const upnpcp_service_desc* desc)
{
    if (desc == nullptr)
        return 0;
    int sum = 0;
    // An action without arguments still counts as one: three actions with 3, 0 and 1 arguments
    // give 3 + 1 + 1 = 5.
    for (int i = 0; i < desc->action_count; ++i)
        sum += desc->actions[i].argument_count > 1 ? desc->actions[i].argument_count : 1;
    return sum;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_destory_desc_table(upnpcp_service_desc* desc)
{
    free_desc(desc);
    return 0;
}

int upnpcp_service_destory_action_table(upnpcp_service_info* service)
{
    if (service == nullptr)
        return -2;
    // The rows are shallow copies, so only the array is freed; the names and functions belong to
    // the table they were copied from.
    mbmw_free(service->actions);
    service->actions = nullptr;
    service->action_count = 0;
    return 0;
}

// Builds a description from the device's XML and hands it to the caller without touching the
// service. State variables are read before actions because arguments point to them. A document
// without either list gives an empty description and 0, not an error.
int upnpcp_service_desc_parse_xml(
    upnpcp_service_info* service, IXML_Document* doc, upnpcp_service_desc** out)
{
    if (service == nullptr || doc == nullptr || out == nullptr)
        return -2;
    auto* desc = static_cast<upnpcp_service_desc*>(mbmw_calloc(1, sizeof(upnpcp_service_desc)));
    if (desc == nullptr)
        return -3;
    // The position in this list is the stored data type, and the test for 7 below relies on
    // "string" being last: reordering changes both.
    static const char* const kDataTypes[]
        = {"ui4", "ui2", "ui1", "i4", "i2", "i1", "boolean", "string"};
    IXML_Node* table = first_descendant(doc_root(doc), "serviceStateTable");
    if (IXML_NodeList* vars = table != nullptr ? ixmlElement_getElementsByTagName(
                                  reinterpret_cast<IXML_Element*>(table), "stateVariable")
                                               : nullptr) {
        const int n = static_cast<int>(ixmlNodeList_length(vars));
        // Sized for every stateVariable element, so state_count can lag behind n but not pass it.
        // The array is not resized later, which keeps the pointers from arguments into it valid.
        desc->states = static_cast<upnpcp_state_variable*>(
            mbmw_calloc(n > 0 ? n : 1, sizeof(upnpcp_state_variable)));
        for (int i = 0; desc->states != nullptr && i < n; ++i) {
            IXML_Node* var = ixmlNodeList_item(vars, i);
            const char* name = node_text(first_element(var, "name"));
            if (name == nullptr)
                continue;
            const int type
                = str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, name, service->type);
            // Variables that str2enum does not know for this service type are dropped, so the
            // description holds only names the client can work with.
            if (type < 0)
                continue;
            upnpcp_state_variable& state = desc->states[desc->state_count++];
            copy_name(state.name, name);
            state.type = type;
            const char* send
                = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(var), "sendEvents");
            state.send_events
                = send != nullptr && (std::strcmp(send, "yes") == 0 || std::strcmp(send, "1") == 0);
            const char* data_type = node_text(first_element(var, "dataType"));
            // A type outside the list, such as "uri", stays -1 and takes the numeric branch below,
            // where a missing range reads as 0.
            state.data_type = -1;
            for (int k = 0; data_type != nullptr && k < 8; ++k)
                if (std::strcmp(data_type, kDataTypes[k]) == 0)
                    state.data_type = k;
            if (state.data_type == 7) {
                IXML_Node* list = first_element(var, "allowedValueList");
                int count = 0;
                // Counts every sibling from the first allowedValue on, so this is an upper bound.
                // Two values with a comment between them reserve 3 slots, and the second pass
                // fills 2 and sets allowed_count to 2.
                for (IXML_Node* v = first_element(list, "allowedValue"); v != nullptr;
                     v = ixmlNode_getNextSibling(v))
                    ++count;
                if (count > 0) {
                    state.allowed
                        = static_cast<char(*)[64]>(mbmw_calloc(count, sizeof(*state.allowed)));
                    for (IXML_Node* v = first_element(list, "allowedValue");
                         state.allowed != nullptr && v != nullptr; v = ixmlNode_getNextSibling(v)) {
                        const char* n2 = element_name(v);
                        if (n2 != nullptr && std::strcmp(n2, "allowedValue") == 0)
                            copy_name(state.allowed[state.allowed_count++], node_text(v));
                    }
                }
            } else {
                // A variable without a range gets 0 for minimum, maximum and step, so a maximum of
                // 0 can also mean that none was declared.
                IXML_Node* range = first_element(var, "allowedValueRange");
                const char* min = node_text(first_element(range, "minimum"));
                const char* max = node_text(first_element(range, "maximum"));
                const char* step = node_text(first_element(range, "step"));
                state.minimum = min != nullptr ? std::atoi(min) : 0;
                state.maximum = max != nullptr ? std::atol(max) : 0;
                state.step = step != nullptr ? std::atoi(step) : 0;
            }
        }
        ixmlNodeList_free(vars);
    }
    IXML_Node* action_list = first_descendant(doc_root(doc), "actionList");
    if (IXML_NodeList* actions = action_list != nullptr ? ixmlElement_getElementsByTagName(
                                     reinterpret_cast<IXML_Element*>(action_list), "action")
                                                        : nullptr) {
        const int n = static_cast<int>(ixmlNodeList_length(actions));
        desc->actions = static_cast<upnpcp_scpd_action*>(
            mbmw_calloc(n > 0 ? n : 1, sizeof(upnpcp_scpd_action)));
        for (int i = 0; desc->actions != nullptr && i < n; ++i) {
            IXML_Node* node = ixmlNodeList_item(actions, i);
            const char* name = node_text(first_element(node, "name"));
            if (name == nullptr)
                continue;
            // Unknown actions are skipped before a slot is taken, so desc->actions is dense and
            // its indexes are not the row numbers of the service's action table.
            const int type = str2enum_service_get_type(STR2ENUM_ACTION, name, service->type);
            if (type < 0)
                continue;
            upnpcp_scpd_action& action = desc->actions[desc->action_count++];
            action.type = type;
            copy_name(action.name, name);
            IXML_Node* args = first_element(node, "argumentList");
            int count = 0;
            for (IXML_Node* a = first_element(args, "argument"); a != nullptr;
                 a = ixmlNode_getNextSibling(a))
                ++count;
            // An action without arguments is kept, with a null argument array and a count of 0.
            if (count == 0)
                continue;
            // As with the allowed values, the count is an upper bound and argument_count tells how
            // many entries are filled.
            action.arguments = static_cast<upnpcp_scpd_argument*>(
                mbmw_calloc(count, sizeof(upnpcp_scpd_argument)));
            for (IXML_Node* a = first_element(args, "argument");
                 action.arguments != nullptr && a != nullptr; a = ixmlNode_getNextSibling(a)) {
                const char* n2 = element_name(a);
                if (n2 == nullptr || std::strcmp(n2, "argument") != 0)
                    continue;
                upnpcp_scpd_argument& arg = action.arguments[action.argument_count++];
                copy_name(arg.name, node_text(first_element(a, "name")));
                const char* direction = node_text(first_element(a, "direction"));
                // 0 stands for in, 1 for out and -1 for a missing or unknown direction.
                arg.direction = direction == nullptr     ? -1
                    : std::strcmp(direction, "in") == 0  ? 0
                    : std::strcmp(direction, "out") == 0 ? 1
                                                         : -1;
                // Points into this description's own states array and goes away with it. It is
                // null when the named variable was missing or was dropped above.
                arg.related = upnpcp_service_find_statevariable(
                    desc, node_text(first_element(a, "relatedStateVariable")));
            }
        }
        ixmlNodeList_free(actions);
    }
    *out = desc;
    return 0;
}

int upnpcp_service_desc_parse(
    upnpcp_service_info* service, IXML_Document* doc, const upnpcp_action_entry* table, int rows)
{
    upnpcp_service_desc* desc = nullptr;
    const int rc = upnpcp_service_desc_parse_xml(service, doc, &desc);
    if (rc != 0)
        return rc;
    // Marks the rows of the client's table that the device declares, matched by exact name. Only
    // the first 64 rows are considered.
    bool keep[64] = {};
    for (int i = 0; i < desc->action_count; ++i)
        for (int r = 0; r < rows && r < 64; ++r)
            if (std::strcmp(table[r].name, desc->actions[i].name) == 0)
                keep[r] = true;
    // The old description is replaced only after the new one has been parsed, so a failed parse
    // leaves it as it was.
    free_desc(service->desc);
    service->desc = desc;
    return install_actions(service, table, rows, keep);
}

// The light variant: it searches the text instead of building a document. It takes every table row
// as offered by the device, except Pause for AVTransport and GetVolume and SetVolume for
// RenderingControl, which must occur in the text.
int upnpcp_service_desc_parse_raw(
    upnpcp_service_info* service, const char* text, const upnpcp_action_entry* table, int rows)
{
    if (service == nullptr || text == nullptr || table == nullptr)
        return -2;
    auto* desc = static_cast<upnpcp_service_desc*>(mbmw_calloc(1, sizeof(upnpcp_service_desc)));
    if (desc == nullptr)
        return -3;
    desc->actions = static_cast<upnpcp_scpd_action*>(mbmw_calloc(rows, sizeof(upnpcp_scpd_action)));
    if (desc->actions == nullptr) {
        free_desc(desc);
        return -3;
    }
    upnpcp_state_variable* volume = nullptr;
    if (const char* at = std::strstr(text, "<name>Volume")) {
        const char* end = std::strstr(at, "</stateVariable>");
        // Limits the search to this one state variable, so a variable without a range does not
        // pick up the numbers of the next. Without a closing tag the span runs to the end of the
        // text.
        const size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
        desc->states
            = static_cast<upnpcp_state_variable*>(mbmw_calloc(1, sizeof(upnpcp_state_variable)));
        if (desc->states != nullptr) {
            volume = desc->states;
            desc->state_count = 1;
            copy_name(volume->name, "Volume");
            volume->type
                = str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, "Volume", service->type);
            // Reads the number after a tag within that span: "<maximum>100</maximum>" gives 100,
            // because atol stops at the next '<'. A missing tag gives 0.
            auto read = [&](const char* tag) -> long {
                const char* p = MBM_memstr(at, static_cast<int>(length), tag);
                if (p == nullptr)
                    return 0;
                const char* gt = std::strchr(p, '>');
                return gt != nullptr ? std::atol(gt + 1) : 0;
            };
            volume->minimum = static_cast<int>(read("<minimum>"));
            volume->maximum = read("<maximum>");
            volume->step = static_cast<int>(read("<step>"));
        }
    }
    bool keep[64] = {};
    for (int r = 0; r < rows && r < 64; ++r) {
        const char* name = table[r].name;
        bool kept = true;
        const bool volume_action = service->type == 8
            && (std::strcmp(name, "GetVolume") == 0 || std::strcmp(name, "SetVolume") == 0);
        // Pause is optional for a device, so it is kept only if the description mentions it.
        if (service->type == 2 && std::strcmp(name, "Pause") == 0)
            kept = std::strstr(text, "Pause") != nullptr;
        if (volume_action)
            kept = std::strstr(text, name) != nullptr;
        keep[r] = kept;
        if (!kept)
            continue;
        upnpcp_scpd_action& action = desc->actions[desc->action_count++];
        // On this path the action's type is simply its row in the client's table, while the XML
        // path takes it from str2enum.
        action.type = r;
        copy_name(action.name, name);
        // The real arguments are not read here, so each action gets one blank entry. For the
        // volume actions it leads to the Volume variable and so to its range; it stays null if
        // that variable was not found.
        action.argument_count = 1;
        action.arguments
            = static_cast<upnpcp_scpd_argument*>(mbmw_calloc(1, sizeof(upnpcp_scpd_argument)));
        if (action.arguments != nullptr && volume_action)
            action.arguments[0].related = volume;
    }
    free_desc(service->desc);
    service->desc = desc;
    return install_actions(service, table, rows, keep);
}

int upnpcp_retrieve_scpd(const char* url, IXML_Document** out)
{
    if (url == nullptr || out == nullptr)
        return -2;
    // Bounded in bytes and time: a service description comes from the device, as it likes.
    return upnpcp_http_get_xml(url, &upnpcp_http_default_limits, out);
}

int upnpcp_download_urlitem(const char* url, char** out, char* content_type)
{
    if (url == nullptr || out == nullptr)
        return -2;
    *out = nullptr;
    upnpcp_http_answer answer{};
    const int rc = upnpcp_http_get_text(url, &upnpcp_http_default_limits, &answer);
    // On failure the output stays null, so a caller may pass it to free without checking. On
    // success the body moves to the caller, which is why the answer is not freed here.
    if (rc != UPNPCP_HTTP_OK)
        return rc;
    *out = answer.body;          // std::malloc'd, as the callers free it
    if (content_type != nullptr) // the callers' 254-byte buffer, as the answer's own
        std::snprintf(content_type, 254, "%s", answer.content_type);
    return 0;
}

int upnpcp_service_parse_scpd(upnpcp_service* set, int index)
{
    upnpcp_service_info* service = upnpcp_service_info_get_byindex(set, index);
    if (service == nullptr)
        return -2;
    // A service that is already parsed is not fetched again; the ready callback still runs and its
    // result is returned.
    if (service->actions != nullptr)
        return set->scpd_ready != nullptr ? set->scpd_ready(set, service) : 0;
    IXML_Document* doc = nullptr;
    const int rc = upnpcp_retrieve_scpd(service->scpdURL, &doc);
    if (rc != 0)
        return rc;
    // The parse operation takes either a document or raw text, with the other one null. It is
    // expected to fill service->actions through one of the two description parsers.
    int parsed = service->ops != nullptr && service->ops->scpd_parse != nullptr
        ? service->ops->scpd_parse(service, doc, nullptr)
        : -1;
    // The callback runs only after a successful parse and before the document is freed; its result
    // replaces the parser's.
    if (parsed == 0 && set->scpd_ready != nullptr)
        parsed = set->scpd_ready(set, service);
    ixmlDocument_free(doc);
    return parsed;
}

int upnpcp_service_parse_scpd_without_xml(upnpcp_service* set, int index)
{
    upnpcp_service_info* service = upnpcp_service_info_get_byindex(set, index);
    if (service == nullptr)
        return -2;
    // Unlike the XML variant, a service that is already parsed returns 0 here without another call
    // of the ready callback.
    if (service->actions != nullptr)
        return 0;
    char* text = nullptr;
    char content_type[254];
    const int rc = upnpcp_download_urlitem(service->scpdURL, &text, content_type);
    if (rc != 0)
        return rc;
    int parsed = service->ops != nullptr && service->ops->scpd_parse != nullptr
        ? service->ops->scpd_parse(service, nullptr, text)
        : -1;
    std::free(text);
    if (parsed == 0 && set->scpd_ready != nullptr)
        parsed = set->scpd_ready(set, service);
    return parsed;
}

// Fetches and parses a service's description on first use and does nothing when its actions are
// present. It blocks the calling thread for the exchange and does not call scpd_ready. A non-zero
// light selects the text search instead of the XML parser.
int upnpcp_service_ensure_actions(upnpcp_service* set, int bit, int light)
{
    upnpcp_service_info* service = upnpcp_service_info_get(set, bit);
    if (service == nullptr)
        return -1;
    if (service->actions != nullptr)
        return 0;
    if (service->ops == nullptr || service->ops->scpd_parse == nullptr)
        return -1;
    int rc;
    if (light) {
        char* text = nullptr;
        rc = upnpcp_download_urlitem(service->scpdURL, &text, nullptr);
        if (rc == 0)
            rc = service->ops->scpd_parse(service, nullptr, text);
        // Runs on failure too: text is then still null, which free accepts.
        std::free(text);
    } else {
        IXML_Document* doc = nullptr;
        rc = upnpcp_retrieve_scpd(service->scpdURL, &doc);
        if (rc == 0)
            rc = service->ops->scpd_parse(service, doc, nullptr);
        if (doc != nullptr)
            ixmlDocument_free(doc);
    }
    // Transfer and parse errors all become -1 here; callers learn only whether the actions are
    // usable.
    return rc == 0 ? 0 : -1;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_retrieve_scpd(upnpcp_service* set)
{
    if (set == nullptr)
        return -2;
    for (int i = 0; i < set->count; ++i) {
        if (set->slots[i]->actions != nullptr)
            return 0;
        if (upnpcp_service_parse_scpd(set, i) != 0)
            return -1;
    }
    return 0;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_retrieve_scpd_without_xml(upnpcp_service* set)
{
    if (set == nullptr)
        return -2;
    for (int i = 0; i < set->count; ++i) {
        if (set->slots[i]->actions != nullptr)
            return 0;
        if (upnpcp_service_parse_scpd_without_xml(set, i) != 0)
            return -1;
    }
    return 0;
}

// ---- actions --------------------------------------------------------------------------------

int upnpcp_service_create_action_cookie(
    upnpcp_service* set, uintptr_t caller, upnpcp_action_cookie** out)
{
    if (out == nullptr)
        return -2;
    auto* cookie = static_cast<upnpcp_action_cookie*>(mbmw_calloc(1, sizeof(upnpcp_action_cookie)));
    if (cookie == nullptr)
        return -3;
    std::memcpy(cookie->signature, kCookieSignature, sizeof(kCookieSignature));
    // The cookie borrows the set and does not keep it alive. The caller value is passed through
    // unread, to be handed to the response function later.
    cookie->set = set;
    cookie->caller = caller;
    *out = cookie;
    return 0;
}

int upnpcp_service_check_action_cookie(const upnpcp_action_cookie* cookie)
{
    if (cookie == nullptr)
        return -2;
    // Run before any other member of a cookie is used, since completions receive it as an untyped
    // pointer.
    return std::memcmp(cookie->signature, kCookieSignature, sizeof(kCookieSignature)) == 0 ? 0 : -1;
}

int upnpcp_service_remove_action_cookie(upnpcp_action_cookie* cookie)
{
    if (cookie == nullptr)
        return -2;
    // Zeroed before the memory goes back, so that it no longer passes for a live cookie.
    std::memset(cookie->signature, 0, sizeof(cookie->signature));
    mbmw_free(cookie);
    return 0;
}

int upnpcp_service_get_action_idx(const upnpcp_service_info* service, const char* name)
{
    // The index is the row number of the client's table and can be passed to
    // upnpcp_service_action_request as it is.
    return find_named(service, service != nullptr ? service->action_count : 0, table_row, name);
}

int upnpcp_service_action_request(upnpcp_service* set, int bit, int index, void* request,
    int application_type, upnpcp_action_cookie* cookie)
{
    upnpcp_service_info* service = upnpcp_service_info_get(set, bit);
    // An index inside the table may still name an empty row; call_request turns that into -1.
    if (service == nullptr || index < 0 || index >= service->action_count)
        return -1;
    return call_request(set, service->actions[index].request, request, application_type, cookie);
}

int upnpcp_service_get_application_type() { return g_application_type; }

// Wraps a finished action document in a SOAP envelope and queues it. 0 means that the completion
// operation will be called once with the cookie, from a job thread or from the stopping thread; on
// -1 it is not called and the cookie stays with the caller.
int upnpcp_send_action(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* action,
    upnpcp_action_cookie* cookie)
{
    if (set == nullptr || service == nullptr || action == nullptr || service->controlURL == nullptr)
        return -1;
    Upnp_FunPtr done = service->ops != nullptr && service->ops->action_complete != nullptr
        ? reinterpret_cast<Upnp_FunPtr>(service->ops->action_complete)
        : nullptr;
    // Without a completion operation nobody could receive the answer or the cookie, so nothing is
    // queued.
    if (done == nullptr)
        return -1;
    IXML_Node* root = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(action));
    // The local name drops the prefix: a u:Play element for AVTransport gives the header value
    // "urn:schemas-upnp-org:service:AVTransport:1#Play", quotes included.
    const char* name = root != nullptr ? ixmlNode_getLocalName(root) : nullptr;
    DOMString printed = root != nullptr ? ixmlPrintNode(root) : nullptr;
    if (name == nullptr || printed == nullptr || service->serviceType == nullptr) {
        if (printed != nullptr)
            ixmlFreeDOMString(printed);
        return -1;
    }
    // The run and the drop function share one job, and only one of the two is called for it.
    // Sharing also spares copying the strings each time the functions are moved or copied.
    auto job = std::make_shared<action_job>();
    job->url = service->controlURL;
    job->headers = std::string("SOAPACTION: \"") + service->serviceType + "#" + name
        + "\"\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
    // The action element is already printed XML with its values escaped, so it goes into the body
    // unchanged.
    job->body = std::string("<?xml version=\"1.0\"?>\r\n<s:Envelope "
                            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                            "<s:Body>")
        + printed + "</s:Body></s:Envelope>\r\n";
    job->request = printed;
    ixmlFreeDOMString(printed);
    job->done = done;
    // The job is submitted with an empty key and server, so equal actions are not merged and only
    // the limit on waiting jobs applies. With four threads, two actions queued one after the other
    // can run at the same time and finish in either order.
    job->cookie = cookie;
    // Refused (full or stopped): nothing was sent, the caller keeps the cookie.
    return g_action_jobs.submit(
               "", "", [job](int cancel) { return run_action(*job, cancel); },
               [job] { complete_action(*job, UPNPCP_HTTP_E_CANCELLED, nullptr); })
            == upnpcp_jobs::QUEUED
        ? 0
        : -1;
}

int upnpcp_exchanges_start()
{
    // The list that upnpcp_exchanges_stop uses to shut down connected exchanges has to exist
    // before a worker can open one.
    if (sock_list_init() != 0)
        return -1;
    return g_action_jobs.start() && g_description_jobs.start() ? 0 : -1;
}

int upnpcp_exchanges_stop()
{
    // Every exchange still connected is shut down first, so none waits out its time-outs.
    const int closed = sock_list_destory();
    // Each stop joins its threads and then runs the drop functions of waiting jobs on this thread,
    // with UPNPCP_HTTP_E_CANCELLED. So the caller must not be a job thread, nor hold a lock those
    // callbacks take. Submissions made later are refused.
    g_description_jobs.stop();
    g_action_jobs.stop();
    return closed;
}

// Fetches a device description in the background. 0 means queued, and done will be called once; 1
// means a job for the same device is already waiting, and this done is not called; -1 means
// refused, for instance while the device or its server is backing off.
int upnpcp_describe_device(const char* udn, const char* location, upnpcp_described_fn done)
{
    char server[128];
    if (udn == nullptr || location == nullptr || done == nullptr)
        return -2;
    // The server part of the location becomes the job's server, so several devices announced from
    // one server share its limits and its backoff. An address from which no server can be read is
    // refused at once.
    if (upnpcp_http_server_of(location, server, sizeof(server)) != UPNPCP_HTTP_OK)
        return -1;
    const std::string url = location;
    // Both functions below need the callback, and only one of them will call it.
    const auto shared_done = std::make_shared<upnpcp_described_fn>(std::move(done));
    const upnpcp_jobs::Submit rc = g_description_jobs.submit(
        udn, server,
        [url, shared_done](int cancel) {
            IXML_Document* doc = nullptr;
            // The document goes to the callback, which has to free it; it is not freed here. The
            // callback runs on a job thread without the queue's lock.
            int rc = upnpcp_http_get_xml(url.c_str(), &upnpcp_http_default_limits, &doc, cancel);
            // One more try after a quick failure; a device that stalled or flooded had its turn.
            if (rc == UPNPCP_HTTP_E_CLOSED || rc == UPNPCP_HTTP_E_MALFORMED)
                rc = upnpcp_http_get_xml(url.c_str(), &upnpcp_http_default_limits, &doc, cancel);
            (*shared_done)(rc, doc);
            // False starts or doubles the pause for both this device and its server; true clears
            // both.
            return rc == UPNPCP_HTTP_OK;
        },
        [shared_done] { (*shared_done)(UPNPCP_HTTP_E_CANCELLED, nullptr); });
    // Merging looks only at waiting jobs, so a device whose description is being fetched right now
    // can be queued a second time.
    return rc == upnpcp_jobs::QUEUED ? 0 : rc == upnpcp_jobs::MERGED ? 1 : -1;
}

int upnpcp_service_send(upnpcp_service* set, upnpcp_service_info* service,
    const upnpcp_action_entry* row, int pairs, const char* const* names, const char* const* values,
    upnpcp_action_cookie* cookie)
{
    if (service == nullptr || row == nullptr)
        return -1;
    // The stored service type is the namespace, so the action is addressed with the supported
    // version even if the device announced another.
    IXML_Document* action = UpnpMakeAction(row->name, service->serviceType, 0, nullptr);
    if (action == nullptr)
        return -1;
    for (int i = 0; i < pairs; ++i) {
        // Arguments are added in the order given, which should be the order the service declares.
        // A null value is sent as an empty argument, not left out.
        if (UpnpAddToAction(&action, row->name, service->serviceType, names[i],
                values[i] != nullptr ? values[i] : "")
            != UPNP_E_SUCCESS) {
            ixmlDocument_free(action);
            return -1;
        }
    }
    const int rc = upnpcp_send_action(set, service, action, cookie);
    // Freed on success as well, because the queued job keeps its own printed copy. The result of
    // upnpcp_send_action tells who has the cookie: the job on 0, the caller otherwise.
    ixmlDocument_free(action);
    return rc;
}

int upnpcp_service_take_completion(
    const void* event, IXML_Document** request, IXML_Document** result)
{
    // The library hands events to callbacks as const, but taking the documents means clearing them
    // in the event.
    auto* complete = static_cast<UpnpActionComplete*>(const_cast<void*>(event));
    if (complete == nullptr)
        return -2;
    *request = UpnpActionComplete_get_ActionRequest(complete);
    *result = UpnpActionComplete_get_ActionResult(complete);
    // With the fields cleared the caller is the only owner, and the release that complete_action
    // makes afterwards finds nothing to free.
    UpnpActionComplete_set_ActionRequest(complete, nullptr);
    UpnpActionComplete_set_ActionResult(complete, nullptr);
    return 0;
}

int upnpcp_service_release_completion(const void* event)
{
    IXML_Document* request = nullptr;
    IXML_Document* result = nullptr;
    // May follow a completion whose documents were already taken: both come back null and nothing
    // is freed.
    if (upnpcp_service_take_completion(event, &request, &result) != 0)
        return -2;
    if (request != nullptr)
        ixmlDocument_free(request);
    if (result != nullptr)
        ixmlDocument_free(result);
    return 0;
}

int upnpcp_service_action_complete_check(
    int bit, Upnp_EventType kind, const void* event, void* cookie)
{
    if (event == nullptr)
        return -2;
    auto* c = static_cast<upnpcp_action_cookie*>(cookie);
    // The order matters: the cookie's signature is checked before its set is read, and the set's
    // signature before its callback is.
    if (c == nullptr || upnpcp_service_check_action_cookie(c) != 0
        || upnpcp_service_check_handle(c->set) != 0 || c->set->complete == nullptr) {
        // The documents of a completion are the receiver's: nobody takes these.
        upnpcp_service_release_completion(event);
        return c == nullptr ? -2 : -1;
    }
    // From here the set's callback decides about the documents and the cookie; this function
    // touches neither after the call.
    return c->set->complete(bit, static_cast<int>(kind), event, c);
}

// Expects the node that holds UPnPError as its first element child. Without one it returns 0 with
// code -1, meaning no UPnP error. A broken one returns -1 and leaves code alone.
int upnpcp_service_action_upnperror_process(IXML_Node* node, int* code)
{
    if (node == nullptr || code == nullptr)
        return -2;
    IXML_Node* error = first_element(node, nullptr);
    const char* name = element_name(error);
    if (name == nullptr || std::strcmp(name, "UPnPError") != 0) {
        *code = -1;
        return 0;
    }
    IXML_Node* code_node = first_element(error, "errorCode");
    const char* text = node_text(code_node);
    IXML_Node* description = first_element(error, "errorDescription");
    // The description may be absent, but if it is present it must have text. The error code must
    // have text in either case.
    if (text == nullptr || (description != nullptr && node_text(description) == nullptr))
        return -1;
    *code = std::atoi(text);
    return 0;
}

namespace {

// A completed action to the response function of its action: the first one whose name the
// answer's root names (its prefix and "Response" taken off), or else the one the request names,
// with the UPnP error of a fault as its code.
int dispatch_completion(upnpcp_service* set, const upnpcp_service_info* service, int count,
    responder_at at, IXML_Document* request, IXML_Document* result, int error, uintptr_t caller)
{
    const char* root_name = element_name(doc_root(result));
    if (root_name != nullptr) {
        // "u:PlayResponse" becomes "PlayResponse" and then "Play". Names beyond 127 characters are
        // cut.
        const char* colon = std::strchr(root_name, ':');
        char name[128];
        std::strncpy(name, colon != nullptr ? colon + 1 : root_name, sizeof(name) - 1);
        name[sizeof(name) - 1] = '\0';
        if (char* suffix = std::strstr(name, "Response"))
            *suffix = '\0';
        for (int i = 0; i < count; ++i) {
            const responder row = at(service, i);
            // Compared over the length of the answer's name, so of two rows that share that
            // beginning the earlier one receives the answer. The test for an empty name is needed
            // because a comparison of length 0 would match the first usable row.
            if (row.name != nullptr && row.response != nullptr && name[0] != '\0'
                && std::strncmp(row.name, name, std::strlen(name)) == 0)
                return row.response(set, result, error, caller);
        }
    }
    // No answer element: the request tells which action failed.
    for (IXML_Node* node = request != nullptr ? reinterpret_cast<IXML_Node*>(request) : nullptr;
         node != nullptr; node = ixmlNode_getFirstChild(node)) {
        // Walks down through first children from the document to the action element. The document
        // node has no element name and is passed over.
        const char* name = element_name(node);
        if (name == nullptr)
            continue;
        const char* colon = std::strchr(name, ':');
        const char* bare = colon != nullptr ? colon + 1 : name;
        for (int i = 0; i < count; ++i) {
            const responder row = at(service, i);
            // The full name must match here, unlike the comparison for answers above.
            if (row.name == nullptr || row.response == nullptr || std::strcmp(row.name, bare) != 0)
                continue;
            // Reached with a result only if its root matched no row, as with a fault document.
            // Failed actions from run_action come with a null result, and their error already
            // holds the UPnP code.
            if (result != nullptr) {
                // The UPnPError element is the document's root or lies in the fault's detail;
                // its holder is the node whose first child it is.
                IXML_Node* holder = reinterpret_cast<IXML_Node*>(result);
                const char* n = element_name(doc_root(result));
                if (n == nullptr || std::strcmp(n, "UPnPError") != 0) {
                    IXML_Node* upnp_error = first_descendant(doc_root(result), "UPnPError");
                    holder = upnp_error != nullptr ? ixmlNode_getParentNode(upnp_error) : nullptr;
                }
                int code = -1;
                // Only a positive code replaces the caller's error; otherwise the original error
                // is reported.
                if (holder != nullptr && upnpcp_service_action_upnperror_process(holder, &code) == 0
                    && code > 0)
                    error = code;
            }
            // The response function gets null in place of the document, so it can tell a failure
            // from an answer.
            return row.response(set, nullptr, error, caller);
        }
    }
    return -1;
}

} // namespace

int upnpcp_service_action_complete_process(upnpcp_service* set, int bit, IXML_Document* request,
    IXML_Document* result, int error, uintptr_t caller)
{
    // The service is looked up again by its bit, so a completion for a service that has left the
    // set ends with -1 and calls no response function.
    upnpcp_service_info* service = upnpcp_service_info_get(set, bit);
    if (service == nullptr)
        return -1;
    return dispatch_completion(
        set, service, service->action_count, table_row, request, result, error, caller);
}

int upnpcp_service_response_parse(
    IXML_Document* response, int count, const char* const* names, char** fields, int field_count)
{
    if (response == nullptr || names == nullptr || fields == nullptr)
        return -2;
    // Each field receives an allocated string that the caller frees, or null if the answer lacks
    // that element. The smaller of the two counts limits the loop, and missing elements do not
    // change the result of 0.
    for (int i = 0; i < count && i < field_count; ++i)
        fields[i] = upnp_xml_doc_get_item_value(response, names[i]);
    return 0;
}

int upnpcp_send_search(int client, const char* target, int device_kind, int service_bit)
{
    static const char* const kRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";
    static const char* const kServer = "urn:schemas-upnp-org:device:MediaServer:1";
    void* cookie = nullptr;
    // An explicit target overrides the other two selectors. The second argument is the number of
    // seconds over which devices may spread their replies.
    if (target != nullptr)
        return UpnpSearchAsync(client, 3, target, cookie) == UPNP_E_SUCCESS ? 0 : -1;
    if (device_kind == 1 || device_kind == 2)
        return UpnpSearchAsync(client, 3, device_kind == 1 ? kRenderer : kServer, cookie)
                == UPNP_E_SUCCESS
            ? 0
            : -1;
    // Bits 0 and 1 search for both device kinds, with a longer reply time. ConnectionManager, bit
    // 1, belongs to renderers and servers alike, so looking for the devices covers it.
    if (device_kind == 0 && service_bit < 2) {
        // The searches are separate: if the second one fails, the result is -1 although the first
        // is already under way.
        if (UpnpSearchAsync(client, 5, kRenderer, cookie) != UPNP_E_SUCCESS)
            return -1;
        return UpnpSearchAsync(client, 5, kServer, cookie) == UPNP_E_SUCCESS ? 0 : -1;
    }
    if (device_kind == 0) {
        // The remaining types are searched by their full service type. The built-in table is used
        // directly, so this works before upnpcp_service_init; an unknown bit gives -1.
        for (const upnpcp_service_type& type : g_upnpcp_service_types)
            if (type.bit == service_bit && service_bit != 1)
                return UpnpSearchAsync(client, 3, type.full_type, cookie) == UPNP_E_SUCCESS ? 0
                                                                                            : -1;
    }
    return -1;
}

// ---- smaller helpers ------------------------------------------------------------------------

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_count_increase(upnpcp_service* set)
{
    if (set == nullptr)
        return -2;
    if (set->count >= set->capacity)
        return -1;
    // Changes only the count. The slot at the old count must already hold a service, because every
    // loop over the set dereferences the slots below the count.
    ++set->count;
    return 0;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_count_decrease(upnpcp_service* set)
{
    if (set == nullptr)
        return -2;
    if (set->count <= 0)
        return -1;
    // The slot keeps its pointer, but upnpcp_service_destory no longer reaches that service, so
    // someone else has to destroy it.
    --set->count;
    return 0;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_info_update(upnpcp_service* set)
{
    // Only tells whether the set holds a service, as 0 or -2; nothing is changed.
    return set != nullptr && set->count > 0 ? 0 : -2;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_info_retrieve_scpd(upnpcp_service* set, upnpcp_service_info* service)
{
    // Turns the record into its index in the set. A null set, or a service that is not in it,
    // gives -2.
    for (int i = 0; set != nullptr && i < set->count; ++i)
        if (set->slots[i] == service)
            return upnpcp_service_parse_scpd(set, i);
    return -2;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_info_retrieve_scpd_wihtout_xml(upnpcp_service* set, upnpcp_service_info* service)
{
    for (int i = 0; set != nullptr && i < set->count; ++i)
        if (set->slots[i] == service)
            return upnpcp_service_parse_scpd_without_xml(set, i);
    return -2;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_get_action_type(const upnpcp_service_info* service, const char* name)
{
    const int index = upnpcp_service_get_action_idx(service, name);
    // A failed lookup passes through as it is: -1 for an unknown name, -2 for a null argument.
    return index >= 0 ? service->actions[index].type : index;
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_get_arg_num(const upnpcp_service_info* service, int index)
{
    if (service == nullptr || index < 0 || index >= service->action_count)
        return -2;
    return service->actions[index].in;
}

namespace {

// Finds a table row that the device really offers. The pointer returned lies inside
// service->actions and becomes invalid when that table is rebuilt.
const upnpcp_action_entry* declared_row(
    upnpcp_service* set, int bit, int row, upnpcp_service_info** service)
{
    *service = upnpcp_service_info_get(set, bit);
    // The null name marks a row that install_actions left empty, so an action the device does not
    // declare is refused before a document is built.
    if (*service == nullptr || row < 0 || row >= (*service)->action_count
        || (*service)->actions[row].name == nullptr)
        return nullptr;
    return &(*service)->actions[row];
}

} // namespace

int upnpcp_service_send_common_action(
    upnpcp_service* set, int bit, int row, int instance_id, upnpcp_action_cookie* cookie)
{
    upnpcp_service_info* service = nullptr;
    const upnpcp_action_entry* entry = declared_row(set, bit, row, &service);
    if (entry == nullptr)
        return -1;
    // Enough for a 32-bit int: "-2147483648" takes 11 characters and the terminator.
    char id[16];
    std::snprintf(id, sizeof(id), "%d", instance_id);
    const char* names[] = {"InstanceID"};
    const char* values[] = {id};
    return upnpcp_service_send(set, service, entry, 1, names, values, cookie);
}

int upnpcp_service_send_common_action_no_id(
    upnpcp_service* set, int bit, int row, upnpcp_action_cookie* cookie)
{
    upnpcp_service_info* service = nullptr;
    const upnpcp_action_entry* entry = declared_row(set, bit, row, &service);
    if (entry == nullptr)
        return -1;
    // With 0 pairs the two null arrays are not read.
    return upnpcp_service_send(set, service, entry, 0, nullptr, nullptr, cookie);
}

// Sends a single numeric argument under the given name. No InstanceID is added, so it suits only
// actions whose one argument is that number.
int upnpcp_send_action_numeric(upnpcp_service* set, int bit, int row, const char* name, int value,
    upnpcp_action_cookie* cookie)
{
    upnpcp_service_info* service = nullptr;
    const upnpcp_action_entry* entry = declared_row(set, bit, row, &service);
    if (entry == nullptr || name == nullptr)
        return -1;
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    const char* names[] = {name};
    const char* values[] = {text};
    return upnpcp_service_send(set, service, entry, 1, names, values, cookie);
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_service_response_parse_no_index(
    IXML_Document* response, int count, const char* const* names, char** fields)
{
    // The field array must have room for count entries, since the same number serves as its size.
    return upnpcp_service_response_parse(response, count, names, fields, count);
}

// reach-kept: service-set interface; nothing in the controller calls it
int upnpcp_get_variables(upnpcp_service* set, int bit, const char* name, char** out)
{
    // Unlike the actions, this runs on the calling thread and returns only when the device has
    // answered or the limits are reached. It passes no cancel descriptor.
    upnpcp_service_info* service = upnpcp_service_info_get(set, bit);
    if (service == nullptr || name == nullptr || out == nullptr || service->controlURL == nullptr)
        return -2;
    *out = nullptr;
    // QueryStateVariable over the same bounded exchange as every action.
    char* escaped = nullptr;
    // The name is placed inside XML text below, so its markup characters have to be replaced
    // first.
    if (upnpcp_service_replace_tag(&escaped, name) < 0 || escaped == nullptr)
        return -3;
    const std::string body
        = std::string("<?xml version=\"1.0\"?>\r\n<s:Envelope "
                      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                      "<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
                      "<u:varName>")
        + escaped + "</u:varName></u:QueryStateVariable></s:Body></s:Envelope>\r\n";
    mbmw_free(escaped);
    upnpcp_http_answer answer{};
    const int rc = upnpcp_http_exchange("POST", service->controlURL,
        "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n"
        "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n",
        body.data(), body.size(), &upnpcp_http_default_limits, &answer);
    if (rc != UPNPCP_HTTP_OK)
        return -1;
    // Any status other than 200 leaves the document null and ends in -1; the fault's error code is
    // not passed on.
    IXML_Document* doc = answer.status == 200 ? upnp_xml_doc_create(answer.body) : nullptr;
    upnpcp_http_answer_free(&answer);
    if (doc == nullptr)
        return -1;
    *out = upnp_xml_doc_get_item_value(doc, "return");
    // The value is a separate string that the caller frees, so the document can go before it is
    // used.
    ixmlDocument_free(doc);
    return *out != nullptr ? 0 : -1;
}

// reach-kept: service-set interface; nothing in the controller calls it
char* upnpcp_service_copy_eventstring(const UpnpString* text)
{
    // An empty string gives null just as a missing one does, so callers have one case to test.
    // Otherwise the copy belongs to the caller and outlives the event it came from.
    if (text == nullptr || UpnpString_get_Length(text) == 0)
        return nullptr;
    return MBM_strdup(UpnpString_get_String(text));
}

// reach-kept: device-list interface (a record's lock); nothing in the controller calls it
int upnpcp_device_init_lock(mbmw_sema_t** lock, const char* name)
{
    if (lock == nullptr || name == nullptr)
        return -2;
    // Starts at 1, so the lock is free after creation. Any failure to create it is reported as -1.
    return mbmw_create_sema(lock, name, 1) == 0 ? 0 : -1;
}

// reach-kept: device-list interface (a record's lock); nothing in the controller calls it
int upnpcp_device_deinit_lock(mbmw_sema_t* lock)
{
    return lock != nullptr ? mbmw_delete_sema(lock) : -2;
}
