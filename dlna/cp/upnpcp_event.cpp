// Eventing: subscriptions of a device's services, their SIDs, and GENA notifications turned
// into one event record per notification (UpdateServiceState, 773): the generic property-set
// and LastChange path, and the slot walkers of the light path.
#include "upnpcp.h"
#include "upnpcp_gena.h"

#include "mbmw_os.h"
#include "str2enum.h"
#include "upnp_xml.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps one SID buffer per subscribed service and turns a notification document into an event
// record for the set's callback. Subscribing fills the buffer; upnpcp_service_event_noti later
// finds the service by that SID and calls the handler in its ops. Handlers take one of two routes:
// the light one fills text slots kept in the service and builds the record from them, the _ex one
// collects name and value pairs in a temporary handle and builds it from those. Both end in post.
// Parsed nodes stay with the caller's document, while pairs, slots and records hold their own
// copies and have their own release functions.
constexpr int kSidSize = 256;
constexpr uint32_t kUpdateServiceState = 773;

// Gives null for a null node and also for text, comments and other non-element nodes, so callers
// test one result instead of the node type. The name belongs to the node and is valid only while
// its document lives.
const char* element_name(IXML_Node* node)
{
    return node != nullptr && ixmlNode_getNodeType(node) == eELEMENT_NODE
        ? ixmlNode_getNodeName(node)
        : nullptr;
}

// Looks at the first child alone: an element that is empty, or that starts with a nested element,
// gives null. The text stays inside the document and has to be copied before that document is
// freed.
const char* node_text(IXML_Node* node)
{
    IXML_Node* child = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr;
    return child != nullptr && ixmlNode_getNodeType(child) == eTEXT_NODE
        ? ixmlNode_getNodeValue(child)
        : nullptr;
}

// Null in gives null out, so an absent value stays distinct from an empty one in pairs and
// records.
char* copy_text(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

// Appends one entry and copies the strings, which lets the pair outlive the document it was read
// from. Returns -3 when the array cannot grow; pairs stored earlier then stay in the handle.
int add_pair(upnpcp_event_handle* handle, const char* name, const char* value,
    const char* extra_name, const char* extra_value)
{
    // The result goes into a separate pointer because, as with realloc, a failure leaves the old
    // block valid. handle->pairs must keep pointing to it so that
    // upnpcp_service_destroy_event_handle can still free it.
    void* grown = mbmw_realloc(handle->pairs, sizeof(upnpcp_event_pair) * (handle->pair_count + 1));
    if (grown == nullptr)
        return -3;
    handle->pairs = static_cast<upnpcp_event_pair*>(grown);
    // The grown memory is not cleared, so each of the four fields must be assigned here, null
    // included; the destroy function later frees them all.
    upnpcp_event_pair& pair = handle->pairs[handle->pair_count++];
    pair.name = copy_text(name);
    pair.value = copy_text(value);
    pair.extra_name = copy_text(extra_name);
    pair.extra_value = copy_text(extra_value);
    return 0;
}

// Takes over the event in every case: with no callback it is freed here, otherwise it is passed on
// and not touched again. A null event, left by a failed build, becomes -3, so callers can pass a
// builder's result without testing it.
int post(upnpcp_service* set, upnpcp_service_event* event)
{
    if (event == nullptr)
        return -3;
    if (set->event == nullptr) {
        upnpcp_service_event_free(event);
        return -1;
    }
    return set->event(kUpdateServiceState, event, 24);
}

} // namespace

// ---- subscriptions --------------------------------------------------------------------------

// Subscriptions go over the control point's own bounded exchanges, and their events arrive on
// its own listener (upnpcp_gena): a device that stalls or floods them holds up no one.
int upnpcp_service_subscribe_event(upnpcp_service* set, int timeout)
{
    if (upnpcp_service_check_handle(set) != 0)
        return -2;
    // Stays -1 when no service has an event URL; otherwise it ends as the result of the last
    // service tried. With a first service granted and a second refused the call returns -1, while
    // the first keeps its SID.
    int rc = -1;
    for (int i = 0; i < set->count; ++i) {
        upnpcp_service_info* service = set->slots[i];
        if (service->eventURL == nullptr)
            continue;
        if (service->sid == nullptr) {
            service->sid = static_cast<char*>(mbmw_calloc(1, kSidSize));
            if (service->sid == nullptr)
                return -3;
        }
        // Cleared before the exchange: a refused subscription then leaves an empty SID, which the
        // renewal and unsubscribe loops skip.
        std::memset(service->sid, 0, kSidSize);
        // Needed because upnpcp_gena_subscribe refuses a null pointer here. The value is not used
        // afterwards; the subscription record there keeps the granted time for its renewals.
        int granted = timeout;
        const int sent
            = upnpcp_gena_subscribe(service->eventURL, timeout, service->sid, kSidSize, &granted);
        rc = sent == UPNPCP_HTTP_OK ? 0 : -1;
        // A device that cannot be reached or does not answer is not asked for its other services.
        if (sent == UPNPCP_HTTP_E_TIMEOUT || sent == UPNPCP_HTTP_E_CONNECT
            || sent == UPNPCP_HTTP_E_CANCELLED)
            break;
    }
    return rc;
}

// reach-kept: the stack-side renewal; subscriptions renew on their own timer
int upnpcp_service_renewal_subscribe_event(upnpcp_service* set, int timeout)
{
    if (upnpcp_service_check_handle(set) != 0)
        return -2;
    int rc = -1;
    for (int i = 0; i < set->count; ++i) {
        upnpcp_service_info* service = set->slots[i];
        if (service->eventURL == nullptr || service->sid == nullptr || service->sid[0] == '\0')
            continue;
        int granted = timeout;
        // A SID that the subscription table no longer holds also ends as -1. As in subscribing,
        // the last service handled decides the result.
        rc = upnpcp_gena_renew(service->sid, timeout, &granted) == UPNPCP_HTTP_OK ? 0 : -1;
    }
    return rc;
}

// Ends the subscription of each service that has a SID and clears the SID whatever the outcome. A
// second call therefore finds nothing to end and returns -1.
int upnpcp_service_unsubscribe_event(upnpcp_service* set)
{
    if (upnpcp_service_check_handle(set) != 0)
        return -2;
    int rc = -1;
    for (int i = 0; i < set->count; ++i) {
        upnpcp_service_info* service = set->slots[i];
        if (service->sid == nullptr || service->sid[0] == '\0')
            continue;
        // Sent from the subscriptions' own thread: the caller does not wait on the device.
        rc = upnpcp_gena_unsubscribe(service->sid) == 0 ? 0 : -1;
        std::memset(service->sid, 0, kSidSize);
    }
    return rc;
}

int upnpcp_service_remove_event(upnpcp_service* set)
{
    if (upnpcp_service_check_handle(set) != 0)
        return -2;
    // The device is not contacted: its record expires there; events for it are refused here.
    for (int i = 0; i < set->count; ++i)
        if (set->slots[i]->sid != nullptr) {
            // Must run before the memset, since the SID text is the key of the record being
            // dropped. From then on the listener finds no subscription for an event carrying this
            // SID.
            upnpcp_gena_forget(set->slots[i]->sid);
            std::memset(set->slots[i]->sid, 0, kSidSize);
        }
    return 0;
}

// Stores a SID obtained by other means for the service found with url, so that
// upnpcp_service_event_noti can find it. The subscription table of upnpcp_gena is not told, so no
// renewal is scheduled by this call.
int upnpcp_service_update_subscribe_id(upnpcp_service* set, const char* url, const char* sid)
{
    if (set == nullptr || url == nullptr || sid == nullptr)
        return -2;
    upnpcp_service_info* service = upnpcp_service_info_search(set, 2, url);
    if (service == nullptr)
        return -1;
    if (service->sid == nullptr) {
        service->sid = static_cast<char*>(mbmw_calloc(1, kSidSize));
        if (service->sid == nullptr)
            return -3;
    }
    // Copies at most 255 characters and pads the rest with zeros, so nothing of a longer, older
    // SID remains. strncpy adds no terminator to a text that fills the range, hence the explicit
    // one below.
    std::strncpy(service->sid, sid, kSidSize - 1);
    service->sid[kSidSize - 1] = '\0';
    return 0;
}

// Routes a notification by its SID and returns the handler's own result; -1 means that no service
// has the SID or that it has no handler. doc is passed on unchecked and is not freed here.
int upnpcp_service_event_noti(upnpcp_service* set, const char* sid, IXML_Document* doc)
{
    if (set == nullptr || sid == nullptr)
        return -2;
    upnpcp_service_info* service = upnpcp_service_info_search(set, 0, sid);
    if (service == nullptr || service->ops == nullptr || service->ops->event_noti == nullptr)
        return -1;
    return service->ops->event_noti(set, service, doc);
}

// ---- event records --------------------------------------------------------------------------

upnpcp_event_handle* upnpcp_service_create_event_handle(IXML_Document* doc)
{
    // The handle's property list refers to nodes of doc, so doc must outlive the handle. The pairs
    // added later are copies and do not depend on it.
    if (doc == nullptr)
        return nullptr;
    // Compared as the literal tag name, prefix included; without a match there is no handle.
    IXML_NodeList* sets = ixmlDocument_getElementsByTagName(doc, "e:propertyset");
    if (sets == nullptr)
        return nullptr;
    // Freeing the list releases its entries but not the nodes, so first stays usable as long as
    // doc does.
    auto* first = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(sets, 0));
    ixmlNodeList_free(sets);
    auto* handle = static_cast<upnpcp_event_handle*>(mbmw_calloc(1, sizeof(upnpcp_event_handle)));
    if (handle == nullptr)
        return nullptr;
    handle->properties = ixmlElement_getElementsByTagName(first, "e:property");
    // A null list stands for no match and counts as 0, which keeps the parse loops from touching
    // it.
    handle->property_count = handle->properties != nullptr
        ? static_cast<int>(ixmlNodeList_length(handle->properties))
        : 0;
    return handle;
}

// Also takes a handle whose parsing stopped halfway: pair_count covers just the finished pairs,
// and the handle started zeroed. The document itself stays with the caller.
int upnpcp_service_destroy_event_handle(upnpcp_event_handle* handle)
{
    if (handle == nullptr)
        return -2;
    for (int i = 0; i < handle->pair_count; ++i) {
        mbmw_free(handle->pairs[i].name);
        mbmw_free(handle->pairs[i].value);
        mbmw_free(handle->pairs[i].extra_name);
        mbmw_free(handle->pairs[i].extra_value);
    }
    mbmw_free(handle->pairs);
    if (handle->properties != nullptr)
        ixmlNodeList_free(handle->properties);
    mbmw_free(handle);
    return 0;
}

// Takes the first element inside each property as the variable: an element SystemUpdateID with
// text 7 becomes the pair SystemUpdateID and 7. Properties without an element are skipped. Finding
// no pair at all is still 0 and leads to a record with count 0.
int upnpcp_service_event_property_parse(upnpcp_event_handle* handle)
{
    if (handle == nullptr)
        return -2;
    for (int i = 0; i < handle->property_count; ++i) {
        IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(handle->properties, i));
        // Indentation between tags is a text node of its own and is stepped over until an element
        // turns up.
        while (child != nullptr && element_name(child) == nullptr)
            child = ixmlNode_getNextSibling(child);
        if (child == nullptr)
            continue;
        if (add_pair(handle, element_name(child), node_text(child), nullptr, nullptr) != 0)
            return -3;
    }
    return 0;
}

// The text of LastChange is itself an XML document, so it is parsed a second time, and the
// children of the InstanceID whose val equals instance_id become pairs. Only the first property is
// looked at, and ns must be the namespace of the Event element. The result stays -1 if no such
// child has a val attribute.
int upnpcp_service_event_lastchange_parse(
    upnpcp_event_handle* handle, int instance_id, const char* ns)
{
    if (handle == nullptr || ns == nullptr || handle->property_count == 0)
        return -1;
    auto* property = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(handle->properties, 0));
    IXML_NodeList* changes = ixmlElement_getElementsByTagName(property, "LastChange");
    if (changes == nullptr)
        return -1;
    const char* text = node_text(ixmlNodeList_item(changes, 0));
    // The list can go while text is still needed, because text belongs to a node of the outer
    // document.
    ixmlNodeList_free(changes);
    IXML_Document* doc = upnp_xml_doc_create(text);
    if (doc == nullptr)
        return -1;
    int rc = -1;
    IXML_NodeList* events = ixmlDocument_getElementsByTagNameNS(doc, ns, "Event");
    if (events != nullptr) {
        auto* event = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(events, 0));
        IXML_NodeList* instances = ixmlElement_getElementsByTagName(event, "InstanceID");
        for (unsigned long i = 0; instances != nullptr && i < ixmlNodeList_length(instances); ++i) {
            auto* instance = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(instances, i));
            const char* val = ixmlElement_getAttribute(instance, "val");
            if (val == nullptr || std::atoi(val) != instance_id)
                continue;
            for (IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(instance));
                 child != nullptr; child = ixmlNode_getNextSibling(child)) {
                const char* name = element_name(child);
                const char* value = name != nullptr
                    ? ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(child), "val")
                    : nullptr;
                if (value == nullptr)
                    continue;
                // Volume may appear once per channel, so the channel is stored with the value;
                // without it two Volume pairs could not be told apart.
                const char* channel = std::strcmp(name, "Volume") == 0
                    ? ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(child), "channel")
                    : nullptr;
                if (add_pair(handle, name, value, channel != nullptr ? "channel" : nullptr, channel)
                    != 0) {
                    rc = -3;
                    break;
                }
                rc = 0;
            }
        }
        if (instances != nullptr)
            ixmlNodeList_free(instances);
        ixmlNodeList_free(events);
    }
    // Names and values were copied by add_pair, so nothing refers to the inner document any more.
    ixmlDocument_free(doc);
    return rc;
}

// Turns each pair into one variable: Volume with val 20 and channel Master gives sStateValue 20
// and sProperty Master. extra_name is not carried over. The record shares no memory with the
// handle.
upnpcp_service_event* upnpcp_service_make_event_info_ex(
    const char* udn, int bit, const upnpcp_event_handle* handle)
{
    if (handle == nullptr)
        return nullptr;
    auto* event = static_cast<upnpcp_service_event*>(mbmw_calloc(1, sizeof(upnpcp_service_event)));
    if (event == nullptr)
        return nullptr;
    event->udn = copy_text(udn);
    event->type = bit;
    if (handle->pair_count > 0) {
        event->variables = static_cast<mcp_event_info_t*>(
            mbmw_calloc(handle->pair_count, sizeof(mcp_event_info_t)));
        if (event->variables == nullptr) {
            upnpcp_service_event_free(event);
            return nullptr;
        }
    }
    for (int i = 0; i < handle->pair_count; ++i) {
        const upnpcp_event_pair& pair = handle->pairs[i];
        mcp_event_info_t& info = event->variables[event->count++];
        info.nType = str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, pair.name, bit);
        // Any negative result is folded into -1. The variable is kept with its value rather than
        // dropped.
        if (info.nType < 0)
            info.nType = -1;
        info.sStateValue = copy_text(pair.value);
        info.sProperty = copy_text(pair.extra_value);
    }
    return event;
}

// Packs the filled slots together and keeps each slot's index as nType: with slots 0 and 13 set,
// the record has count 2 and types 0 and 13. The slots are copied, so they stay with the service.
upnpcp_service_event* upnpcp_service_make_event_info(
    const char* udn, int bit, int count, char* const* slots)
{
    auto* event = static_cast<upnpcp_service_event*>(mbmw_calloc(1, sizeof(upnpcp_service_event)));
    if (event == nullptr)
        return nullptr;
    event->udn = copy_text(udn);
    event->type = bit;
    // At least one entry is requested, since calloc of zero entries may return null and would then
    // look like a failed allocation.
    event->variables = static_cast<mcp_event_info_t*>(
        mbmw_calloc(count > 0 ? count : 1, sizeof(mcp_event_info_t)));
    if (event->variables == nullptr) {
        upnpcp_service_event_free(event);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        if (slots[i] == nullptr)
            continue;
        mcp_event_info_t& info = event->variables[event->count++];
        info.nType = i;
        info.sStateValue = copy_text(slots[i]);
    }
    return event;
}

// Nulling matters as much as freeing: the walkers read a null slot as not yet reported, and a
// repeated call frees nothing twice.
int upnpcp_service_refresh_stateinfo(char** slots, int count)
{
    if (slots == nullptr)
        return -2;
    for (int i = 0; i < count; ++i) {
        mbmw_free(slots[i]);
        slots[i] = nullptr;
    }
    return 0;
}

// Also used by the builders on unfinished records. Those start zeroed and count covers just the
// entries in use, so a record without variables skips the loop.
int upnpcp_service_event_free(upnpcp_service_event* event)
{
    if (event == nullptr)
        return -2;
    for (int i = 0; i < event->count; ++i) {
        mbmw_free(event->variables[i].sStateValue);
        mbmw_free(event->variables[i].sProperty);
    }
    mbmw_free(event->variables);
    mbmw_free(event->udn);
    mbmw_free(event);
    return 0;
}

// A given ns selects the LastChange parser, a null one the plain property parser. Every parse
// failure, a failed allocation included, is reported as -1.
int upnpcp_service_event_noti_full(upnpcp_service* set, upnpcp_service_info* service,
    IXML_Document* doc, int instance_id, const char* ns)
{
    if (set == nullptr || service == nullptr)
        return -2;
    upnpcp_event_handle* handle = upnpcp_service_create_event_handle(doc);
    if (handle == nullptr)
        return -1;
    const int parsed = ns != nullptr
        ? upnpcp_service_event_lastchange_parse(handle, instance_id, ns)
        : upnpcp_service_event_property_parse(handle);
    if (parsed != 0) {
        upnpcp_service_destroy_event_handle(handle);
        return -1;
    }
    upnpcp_service_event* event
        = upnpcp_service_make_event_info_ex(set->udn, service->type, handle);
    // The event has its own copies, so the handle can go before the callback runs. A null event is
    // left to post.
    upnpcp_service_destroy_event_handle(handle);
    return post(set, event);
}

// ---- light-path walkers ---------------------------------------------------------------------

namespace {

// Descends through first children (element children only) to the first node whose name holds
// (or, exact, equals) the given name.
IXML_Node* descend_to(IXML_Node* node, const char* name, bool exact)
{
    // The starting node is tested too; a document node has no element name and is passed through.
    // Siblings are not visited, so the wanted element has to lie on the chain of first children.
    while (node != nullptr) {
        const char* n = element_name(node);
        if (n != nullptr && (exact ? std::strcmp(n, name) == 0 : std::strstr(n, name) != nullptr))
            return node;
        node = ixmlNode_getFirstChild(node);
    }
    return nullptr;
}

// Accepts null, so calls can be chained and the outcome checked once at the end.
IXML_Node* first_element_child(IXML_Node* node)
{
    IXML_Node* child = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr;
    while (child != nullptr && element_name(child) == nullptr)
        child = ixmlNode_getNextSibling(child);
    return child;
}

// The LastChange walk shared by AVTransport (names contained) and RenderingControl (exact).
int lastchange_walk(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc,
    int instance_id, const char* const* names, char** slots, int count, int* filled, bool exact,
    int missing)
{
    // Callers choose what a notification without LastChange means: 0 for upnpcp_avt_event_noti, -1
    // for upnpcp_rcs_event_noti.
    IXML_Node* change = descend_to(reinterpret_cast<IXML_Node*>(doc), "LastChange", exact);
    if (change == nullptr)
        return missing;
    IXML_Document* inner = upnp_xml_doc_create(node_text(change));
    if (inner == nullptr)
        return -1;
    int rc = -1;
    IXML_Node* event = first_element_child(reinterpret_cast<IXML_Node*>(inner));
    IXML_Node* instance = first_element_child(event);
    const char* event_name = element_name(event);
    const char* instance_name = element_name(instance);
    const bool shape = event_name != nullptr && instance_name != nullptr
        && (exact ? std::strcmp(event_name, "Event") == 0
                  : std::strstr(event_name, "Event") != nullptr)
        && std::strcmp(instance_name, "InstanceID") == 0;
    const char* val = shape
        ? ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(instance), "val")
        : nullptr;
    // Slots are cleared only after the instance has matched. A notification for another instance
    // returns -1 and leaves the earlier values in place.
    if (val != nullptr && std::atoi(val) == instance_id) {
        (void)upnpcp_service_refresh_stateinfo(slots, count);
        *filled = 0;
        for (IXML_Node* child = ixmlNode_getFirstChild(instance);
             child != nullptr && *filled < count; child = ixmlNode_getNextSibling(child)) {
            const char* name = element_name(child);
            if (name == nullptr)
                continue;
            const char* value
                = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(child), "val");
            for (int s = 0; s < count && *filled < count; ++s) {
                const bool match = exact ? std::strcmp(name, names[s]) == 0
                                         : std::strstr(name, names[s]) != nullptr;
                // The first value wins. When Volume comes for two channels, the slot keeps the
                // first one, and the channel is not recorded on this path.
                if (match && slots[s] == nullptr && value != nullptr) {
                    slots[s] = MBM_strdup(value);
                    ++*filled;
                }
            }
        }
        rc = 0;
        // An instance with no known variable counts as handled, and the callback is not called
        // with an empty record.
        if (*filled > 0)
            rc = post(set, upnpcp_service_make_event_info(set->udn, service->type, count, slots));
    }
    ixmlDocument_free(inner);
    return rc;
}

// The position of a name is its slot index and, through upnpcp_service_make_event_info, the nType
// reported, so reordering changes what receivers see. A count larger than the list would leave
// null names for strstr to read.
const char* const kAvtSlots[AVT_SLOT_COUNT]
    = {"TransportState", "TransportStatus", "PlaybackStorageMedium", "PossiblePlaybackStorageMedia",
        "PossibleRecordStorageMedia", "CurrentPlayMode", "TransportPlaySpeed",
        "RecordMediumWriteStatus", "PossibleRecordQualityModes", "CurrentRecordQualityMode",
        "NumberOfTracks", "CurrentTrack", "CurrentTrackDuration", "CurrentMediaDuration",
        "CurrentTrackURI", "CurrentTrackMetaData", "AVTransportURI", "AVTransportURIMetaData",
        "NextAVTransportURI", "NextAVTransportURIMetaData", "CurrentTransportActions"};

// Compared exactly, because Volume is also contained in VolumeDB: a containment test would let a
// VolumeDB element fill the Volume slot.
const char* const kRcsSlots[RCS_SLOT_COUNT] = {"PresetNameList", "Brightness", "Contrast",
    "Sharpness", "RedVideoGain", "GreenVideoGain", "BlueVideoGain", "RedVideoBlackLevel",
    "GreenVideoBlackLevel", "BlueVideoBlackLevel", "ColorTemperature", "HorizontalKeystone",
    "VerticalKeystone", "Mute", "Volume", "VolumeDB", "Loudness"};

const char* const kCdsSlots[3] = {"TransferIDs", "SystemUpdateID", "ContainerUpdateIDs"};

} // namespace

int upnpcp_avt_event_noti(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    if (set == nullptr || service == nullptr || doc == nullptr)
        return -2;
    // Valid only if service is the info part of a upnpcp_avt_service, so this handler belongs in
    // the ops of such services alone.
    auto* avt = reinterpret_cast<upnpcp_avt_service*>(service);
    return lastchange_walk(set, service, doc, avt->instance_id, kAvtSlots, avt->slots,
        AVT_SLOT_COUNT, &avt->filled, false, 0);
}

int upnpcp_rcs_event_noti(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    if (set == nullptr || service == nullptr || doc == nullptr)
        return -2;
    auto* rcs = reinterpret_cast<upnpcp_rcs_service*>(service);
    return lastchange_walk(set, service, doc, rcs->instance_id, kRcsSlots, rcs->slots,
        RCS_SLOT_COUNT, &rcs->filled, true, -1);
}

// Reads the variables straight from the properties, with no inner document. The slots are emptied
// first, so a notification that names none of the three leaves them null and returns 0 without an
// event.
int upnpcp_cds_event_noti(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    if (set == nullptr || service == nullptr || doc == nullptr)
        return -2;
    auto* cds = reinterpret_cast<upnpcp_cds_service*>(service);
    (void)upnpcp_service_refresh_stateinfo(cds->slots, CDS_SLOT_COUNT);
    IXML_Node* property = descend_to(reinterpret_cast<IXML_Node*>(doc), "e:property", true);
    int filled = 0;
    for (; property != nullptr; property = ixmlNode_getNextSibling(property)) {
        IXML_Node* child = first_element_child(property);
        const char* name = element_name(child);
        if (name == nullptr)
            continue;
        for (int s = 0; s < 3; ++s) {
            if (std::strstr(name, kCdsSlots[s]) != nullptr && cds->slots[s] == nullptr) {
                const char* text = node_text(child);
                // A variable without text still gets a non-null string, since a null slot would
                // drop it from the record.
                cds->slots[s] = MBM_strdup(text != nullptr ? text : "");
                ++filled;
                break;
            }
        }
    }
    if (filled == 0)
        return 0;
    return post(
        set, upnpcp_service_make_event_info(set->udn, service->type, CDS_SLOT_COUNT, cds->slots));
}

int upnpcp_avt_event_noti_ex(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    // Avoids reading through a null service; the 0 is never used then, as
    // upnpcp_service_event_noti_full rejects the call with -2.
    const int id
        = service != nullptr ? reinterpret_cast<upnpcp_avt_service*>(service)->instance_id : 0;
    return upnpcp_service_event_noti_full(
        set, service, doc, id, "urn:schemas-upnp-org:metadata-1-0/AVT/");
}

int upnpcp_rcs_event_noti_ex(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    const int id
        = service != nullptr ? reinterpret_cast<upnpcp_rcs_service*>(service)->instance_id : 0;
    return upnpcp_service_event_noti_full(
        set, service, doc, id, "urn:schemas-upnp-org:metadata-1-0/RCS/");
}

int upnpcp_cds_event_noti_ex(upnpcp_service* set, upnpcp_service_info* service, IXML_Document* doc)
{
    // Null ns selects the property parser, which does not use the instance id.
    return upnpcp_service_event_noti_full(set, service, doc, 0, nullptr);
}
