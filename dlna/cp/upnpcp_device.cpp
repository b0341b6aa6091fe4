// The control point's device lists: found renderers, servers and TV devices, and the short
// list of UDNs whose description is being fetched. Every walk or change of a ring happens under
// the list's semaphore; records are removed only on the controller's task.
#include "upnpcp.h"

#include "mbm_debug.h"
#include "mbmw_os.h"
#include "upnp_xml.h"

#include <upnp/upnptools.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// __builtin_offsetof: libupnp's list header replaces offsetof with a member access through a
// null pointer.
upnpcp_device* device_of(upnpcp_link* link)
{
    return reinterpret_cast<upnpcp_device*>(
        reinterpret_cast<char*>(link) - __builtin_offsetof(upnpcp_device, link));
}

void ring_init(upnpcp_link* head)
{
    head->next = head;
    head->prev = head;
}

void ring_append(upnpcp_link* head, upnpcp_link* link)
{
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

void ring_unlink(upnpcp_link* link)
{
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link;
    link->prev = link;
}

char* copy_text(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

char* element_text(IXML_Element* element, const char* name)
{
    const char* text = upnp_xml_element_get_value(element, name);
    return copy_text(text);
}

int init_list(upnpcp_device_list* list, int category, const char* name)
{
    std::memset(list, 0, sizeof(*list));
    if (mbmw_create_sema(&list->lock, name, 1) != 0)
        return -1;
    ring_init(&list->ring);
    list->category = category;
    return 0;
}

upnpcp_device* new_record()
{
    auto* device = static_cast<upnpcp_device*>(mbmw_calloc(1, sizeof(upnpcp_device)));
    if (device == nullptr)
        return nullptr;
    device->signature[0] = UPNPCP_DEVICE_SIGNATURE;
    device->signature[1] = UPNPCP_DEVICE_SIGNATURE;
    ring_init(&device->link);
    return device;
}

void link_record(upnpcp_device_list* list, upnpcp_device* device)
{
    device->id = list->count;
    ++list->count;
    ring_append(&list->ring, &device->link);
}

using Match = bool (*)(const upnpcp_device* device, const void* key);

int search(upnpcp_device_list* list, const void* key, Match match, upnpcp_device** out)
{
    if (list == nullptr || key == nullptr || out == nullptr)
        return -2;
    *out = nullptr;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring; l = l->next) {
        upnpcp_device* device = device_of(l);
        if (match(device, key)) {
            *out = device;
            break;
        }
    }
    upnpcp_device_unlock(list);
    return *out != nullptr ? 0 : -1;
}

bool service_matches(const upnpcp_device* device, int kind, const char* key)
{
    return device->services != nullptr
        && upnpcp_service_info_search(device->services, kind, key) != nullptr;
}

void remove_locked(upnpcp_device_list* list, upnpcp_device* device, bool subscriptions)
{
    if (subscriptions && device->services != nullptr)
        upnpcp_service_remove_event(device->services);
    ring_unlink(&device->link);
    upnpcp_device_delete_node(device);
    if (list->count > 0)
        --list->count;
}

} // namespace

int upnpcp_device_lock(upnpcp_device_list* list)
{
    if (list == nullptr || list->lock == nullptr)
        return -2;
    const int rc = mbmw_obtain_sema(list->lock, MBMW_WAIT_FOREVER);
    ++list->holders;
    return rc;
}

int upnpcp_device_unlock(upnpcp_device_list* list)
{
    if (list == nullptr || list->lock == nullptr)
        return -2;
    --list->holders;
    return mbmw_release_sema(list->lock);
}

int upnpcp_device_init(upnpcp_device_list* list, int category)
{
    if (list == nullptr || category < 1 || category > 4)
        return -2;
    return init_list(list, category, "device_lock");
}

int upnpcp_process_device_init(upnpcp_device_list* list)
{
    if (list == nullptr)
        return -2;
    return init_list(list, 0, "device_process_lock");
}

int upnpcp_device_get_device_type(IXML_Element* device, int* type, char** class_text)
{
    if (device == nullptr || type == nullptr || class_text == nullptr)
        return -2;
    *type = -1;
    *class_text = nullptr;
    const char* dlnadoc = nullptr;
    if (IXML_NodeList* docs = ixmlElement_getElementsByTagName(device, "dlna:X_DLNADOC")) {
        for (unsigned long i = 0; i < ixmlNodeList_length(docs); ++i) {
            const char* value = upnp_xml_element_get_value(
                reinterpret_cast<IXML_Element*>(ixmlNodeList_item(docs, i)), "dlna:X_DLNADOC");
            if (value != nullptr && *value != '\0')
                dlnadoc = value;
        }
        ixmlNodeList_free(docs);
    }
    if (dlnadoc != nullptr) {
        if (std::strstr(dlnadoc, "DMR") != nullptr)
            *type = UPNPCP_DEVICE_RENDERER;
        else if (std::strstr(dlnadoc, "DMS") != nullptr)
            *type = UPNPCP_DEVICE_SERVER;
        if (*type > 0) {
            *class_text = MBM_strdup(dlnadoc);
            return 0;
        }
    }
    const char* device_type = upnp_xml_element_get_value(device, "deviceType");
    if (device_type == nullptr)
        return dlnadoc != nullptr ? 0 : -1;
    static const char* const kTypes[]
        = {"urn:schemas-upnp-org:device:MediaRenderer", "urn:schemas-upnp-org:device:MediaServer",
            "urn:schemas-upnp-org:device:TVDevice", "upnp:rootdevice"};
    for (int i = 0; i < 4; ++i)
        if (std::strstr(device_type, kTypes[i]) != nullptr) {
            *type = i + 1;
            break;
        }
    *class_text = MBM_strdup(device_type);
    return 0;
}

int upnpcp_device_resolve_url(IXML_Element* device, const char* base, char* buffer)
{
    if (device == nullptr || buffer == nullptr)
        return -2;
    buffer[0] = '\0';
    const char* presentation = upnp_xml_element_get_value(device, "presentationURL");
    if (presentation == nullptr)
        return 0;
    // URLBase lives in the description's root, above the device element.
    const char* url_base = nullptr;
    IXML_Document* owner = reinterpret_cast<IXML_Node*>(device)->ownerDocument;
    if (owner != nullptr) {
        IXML_NodeList* bases = ixmlDocument_getElementsByTagName(owner, "URLBase");
        if (bases != nullptr) {
            url_base = upnp_xml_element_get_value(
                reinterpret_cast<IXML_Element*>(ixmlNodeList_item(bases, 0)), "URLBase");
            ixmlNodeList_free(bases);
        }
    }
    (void)base;
    if (url_base != nullptr) {
        char* resolved = nullptr;
        if (upnpcp_service_resolve_url(url_base, presentation, &resolved) == 0) {
            std::strncpy(buffer, resolved, 511);
            buffer[511] = '\0';
            mbmw_free(resolved);
            return 0;
        }
    }
    std::strncpy(buffer, presentation, 511);
    buffer[511] = '\0';
    return 0;
}

int upnpcp_device_icon_parsing(upnpcp_device* device, IXML_Element* element, const char* base)
{
    if (device == nullptr || element == nullptr)
        return -2;
    IXML_NodeList* lists = ixmlElement_getElementsByTagName(element, "iconList");
    if (lists == nullptr)
        return 0;
    auto* icon_list = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(lists, 0));
    ixmlNodeList_free(lists);
    IXML_NodeList* icons = ixmlElement_getElementsByTagName(icon_list, "icon");
    if (icons == nullptr)
        return 0;
    const int count = static_cast<int>(ixmlNodeList_length(icons));
    device->icons
        = static_cast<upnpcp_device_icon*>(mbmw_calloc(count, sizeof(upnpcp_device_icon)));
    if (device->icons == nullptr) {
        ixmlNodeList_free(icons);
        return -3;
    }
    device->iconCount = count;
    for (int i = 0; i < count; ++i) {
        auto* icon = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(icons, i));
        upnpcp_device_icon& out = device->icons[i];
        out.mimetype = element_text(icon, "mimetype");
        const char* width = upnp_xml_element_get_value(icon, "width");
        const char* height = upnp_xml_element_get_value(icon, "height");
        const char* depth = upnp_xml_element_get_value(icon, "depth");
        out.width = width != nullptr ? std::atoi(width) : 0;
        out.height = height != nullptr ? std::atoi(height) : 0;
        out.depth = depth != nullptr ? std::atoi(depth) : 0;
        const char* url = upnp_xml_element_get_value(icon, "url");
        if (url != nullptr && base != nullptr) {
            char* resolved = MBM_resolve_url(base, url);
            if (resolved != nullptr && std::strlen(resolved) < 1024)
                out.url = resolved;
            else
                mbmw_free(resolved);
        }
    }
    ixmlNodeList_free(icons);
    return 0;
}

int upnpcp_device_add(upnpcp_device_list* list, IXML_Element* element, const char* location,
    int lifetime, upnpcp_device** out)
{
    if (list == nullptr || element == nullptr || out == nullptr)
        return -2;
    *out = nullptr;
    int type = -1;
    char* class_text = nullptr;
    if (upnpcp_device_get_device_type(element, &type, &class_text) != 0 && class_text == nullptr)
        return 0;
    const char* udn = upnp_xml_element_get_value(element, "UDN");
    if (udn == nullptr) {
        mbmw_free(class_text);
        return -1;
    }
    (void)upnpcp_device_lock(list);
    const bool full = list->count >= UPNPCP_DEVICE_MAX;
    upnpcp_device_unlock(list);
    if (full) {
        mbmw_free(class_text);
        return 0;
    }
    upnpcp_device* device = new_record();
    if (device == nullptr) {
        mbmw_free(class_text);
        return -3;
    }
    device->udn = MBM_strdup(udn);
    if (device->udn == nullptr) {
        mbmw_free(class_text);
        mbmw_free(device);
        return -3;
    }
    (void)upnpcp_device_lock(list);
    link_record(list, device);
    upnpcp_device_unlock(list);
    *out = device;

    char presentation[512];
    (void)upnpcp_device_resolve_url(element, location, presentation);
    device->lifetime = lifetime;
    device->type = type;
    device->deviceClass = class_text;
    device->friendlyName = element_text(element, "friendlyName");
    device->manufacturer = element_text(element, "manufacturer");
    device->manufacturerURL = element_text(element, "manufacturerURL");
    device->modelName = element_text(element, "modelName");
    device->modelDescription = element_text(element, "modelDescription");
    device->modelNumber = element_text(element, "modelNumber");
    device->modelURL = element_text(element, "modelURL");
    device->location = copy_text(location);
    if (presentation[0] != '\0')
        device->presentationURL = MBM_strdup(presentation);
    return upnpcp_device_icon_parsing(device, element, location);
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnp_device_add_invalid_device(upnpcp_device_list* list, const char* udn, upnpcp_device** out)
{
    if (list == nullptr || udn == nullptr || out == nullptr)
        return -2;
    upnpcp_device* device = new_record();
    if (device == nullptr)
        return -3;
    device->type = UPNPCP_DEVICE_INVALID;
    device->friendlyName = MBM_strdup("InvalidDevice");
    device->udn = MBM_strdup(udn);
    (void)upnpcp_device_lock(list);
    link_record(list, device);
    upnpcp_device_unlock(list);
    *out = device;
    return 0;
}

int upnpcp_process_device_add(upnpcp_device_list* list, const char* udn, upnpcp_device** out)
{
    if (list == nullptr || udn == nullptr || out == nullptr)
        return -2;
    *out = nullptr;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring; l = l->next) {
        if (std::strcmp(device_of(l)->udn, udn) == 0) {
            *out = device_of(l);
            upnpcp_device_unlock(list);
            return -1;
        }
    }
    int rc = -1;
    if (list->count < UPNPCP_DEVICE_MAX) {
        upnpcp_device* device = new_record();
        if (device != nullptr)
            device->udn = MBM_strdup(udn);
        if (device == nullptr || device->udn == nullptr) {
            mbmw_free(device);
            rc = -3;
        } else {
            device->lifetime = UPNPCP_LIFETIME_FOREVER;
            link_record(list, device);
            *out = device;
            rc = 0;
        }
    }
    upnpcp_device_unlock(list);
    return rc;
}

int upnpcp_device_update(upnpcp_device* device, int lifetime)
{
    if (device == nullptr)
        return -2;
    device->lifetime = lifetime;
    return 0;
}

int upnpcp_device_search(upnpcp_device_list* list, const char* udn, upnpcp_device** out)
{
    return search(
        list, udn,
        [](const upnpcp_device* d, const void* key) {
            return d->udn != nullptr && std::strcmp(d->udn, static_cast<const char*>(key)) == 0;
        },
        out);
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnpcp_device_search_node(
    upnpcp_device_list* list, int key_kind, const char* key, upnpcp_device** out)
{
    if (key_kind != 0) {
        if (out != nullptr)
            *out = nullptr;
        return -1;
    }
    return upnpcp_device_search(list, key, out);
}

int upnpcp_device_search_by_sid(upnpcp_device_list* list, const char* sid, upnpcp_device** out)
{
    return search(
        list, sid,
        [](const upnpcp_device* d, const void* key) {
            return service_matches(d, 0, static_cast<const char*>(key));
        },
        out);
}

int upnpcp_device_search_by_evtlurl(upnpcp_device_list* list, const char* url, upnpcp_device** out)
{
    return search(
        list, url,
        [](const upnpcp_device* d, const void* key) {
            return service_matches(d, 2, static_cast<const char*>(key));
        },
        out);
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnpcp_device_search_by_ctrlurl(upnpcp_device_list* list, const char* url, upnpcp_device** out)
{
    return search(
        list, url,
        [](const upnpcp_device* d, const void* key) {
            return service_matches(d, 1, static_cast<const char*>(key));
        },
        out);
}

int upnpcp_device_search_by_service(
    upnpcp_device_list* list, const upnpcp_service* set, upnpcp_device** out)
{
    return search(
        list, set, [](const upnpcp_device* d, const void* key) { return d->services == key; }, out);
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnpcp_device_next(upnpcp_device_list* list, upnpcp_device* device, upnpcp_device** out)
{
    if (list == nullptr || out == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    upnpcp_link* next = device == nullptr ? list->ring.next : device->link.next;
    *out = next != &list->ring ? device_of(next) : nullptr;
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_device_check_device_type(const upnpcp_device_list* list, int type)
{
    if (list == nullptr)
        return -2;
    if (list->category == 4)
        return type >= 1 && type <= 3 ? 0 : -1;
    return type == list->category ? 0 : -1;
}

// reach-kept: device-list interface; nothing in the controller calls it
upnpcp_service* upnpcp_device_get_serviceptr(const upnpcp_device* device)
{
    return device != nullptr ? device->services : nullptr;
}

int upnpcp_device_get_referencecount(const upnpcp_device* device)
{
    return device != nullptr ? device->refcount : -2;
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnpcp_device_get_selectinfo(const upnpcp_device* device)
{
    return device != nullptr ? device->select : -2;
}

int upnpcp_device_set_selectinfo(upnpcp_device* device, int flag)
{
    if (device == nullptr)
        return -2;
    device->select = flag;
    if (flag != 0)
        ++device->refcount;
    else
        device->refcount = 0;
    return 0;
}

int upnpcp_device_valid_check(
    upnpcp_device_list* list, int client, int elapsed, upnpcp_leave_fn leave)
{
    if (list == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring; l = l->next) {
        upnpcp_device* device = device_of(l);
        if (device->type == UPNPCP_DEVICE_INVALID || device->lifetime == UPNPCP_LIFETIME_FOREVER)
            continue;
        device->lifetime -= elapsed;
        if (device->lifetime <= 0) {
            if (leave != nullptr)
                leave(device);
        } else if (2 * elapsed >= device->lifetime) {
            (void)upnpcp_send_search(client, device->udn, 0, 0);
        }
    }
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_device_remove(upnpcp_device_list* list, upnpcp_device* device)
{
    if (list == nullptr || device == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    remove_locked(list, device, true);
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_process_device_remove(upnpcp_device_list* list, upnpcp_device* device)
{
    if (list == nullptr || device == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    remove_locked(list, device, false);
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_device_remove_all(upnpcp_device_list* list)
{
    if (list == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    while (list->ring.next != &list->ring)
        remove_locked(list, device_of(list->ring.next), false);
    list->count = 0;
    upnpcp_device_unlock(list);
    return 0;
}

// reach-kept: device-list interface; nothing in the controller calls it
int upnpcp_process_device_remove_all(upnpcp_device_list* list)
{
    return upnpcp_device_remove_all(list);
}

int upnp_device_remove_all_by_devicetype(upnpcp_device_list* list, int type)
{
    if (list == nullptr || type <= 0)
        return -2;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring;) {
        upnpcp_link* next = l->next;
        if (device_of(l)->type == type)
            remove_locked(list, device_of(l), true);
        l = next;
    }
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_device_unsubscribe_all(upnpcp_device_list* list)
{
    if (list == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring; l = l->next)
        if (device_of(l)->services != nullptr)
            (void)upnpcp_service_unsubscribe_event(device_of(l)->services);
    upnpcp_device_unlock(list);
    return 0;
}

int upnpcp_device_refresh(upnpcp_device_list* list, int type, int unsubscribe)
{
    if (list == nullptr)
        return -2;
    if (type > 0)
        return upnp_device_remove_all_by_devicetype(list, type);
    if (unsubscribe == 1)
        (void)upnpcp_device_unsubscribe_all(list);
    return upnpcp_device_remove_all(list);
}

int upnpcp_device_display(upnpcp_device_list* list)
{
    if (list == nullptr)
        return -2;
    (void)upnpcp_device_lock(list);
    for (upnpcp_link* l = list->ring.next; l != &list->ring; l = l->next) {
        const upnpcp_device* device = device_of(l);
        static const char* const kNames[]
            = {"Unknown", "MediaRenderer", "MediaServer", "TVDevice", "RootDevice"};
        const int type = device->type >= 1 && device->type <= 4 ? device->type : 0;
        mbmDBGPRN_printf(0, 3, "device %d %s %s %s\n", device->id, kNames[type],
            device->friendlyName != nullptr ? device->friendlyName : "",
            device->udn != nullptr ? device->udn : "");
    }
    upnpcp_device_unlock(list);
    return 0;
}

// reach-kept: a state query for the tests (nothing in the library needs it)
int upnpcp_device_count(const upnpcp_device_list* list)
{
    return list != nullptr ? list->count : 0;
}

int upnpcp_device_delete_node(upnpcp_device* device)
{
    if (device == nullptr)
        return -2;
    char* const strings[] = {device->reserved1, device->friendlyName, device->manufacturer,
        device->manufacturerURL, device->modelDescription, device->modelName, device->modelNumber,
        device->modelURL, device->serialNumber, device->udn, device->presentationURL,
        device->deviceClass, device->location};
    for (char* text : strings)
        mbmw_free(text);
    for (int i = 0; i < device->iconCount; ++i) {
        mbmw_free(device->icons[i].mimetype);
        mbmw_free(device->icons[i].url);
    }
    mbmw_free(device->icons);
    if (device->services != nullptr)
        upnpcp_service_destory(device->services);
    device->signature[0] = 0;
    device->signature[1] = 0;
    mbmw_free(device);
    return 0;
}

int upnpcp_device_destroy(upnpcp_device_list* list)
{
    if (list == nullptr || list->lock == nullptr)
        return -2;
    upnpcp_device_remove_all(list);
    mbmw_delete_sema(list->lock);
    std::memset(list, 0, sizeof(*list));
    return 0;
}

int upnpcp_process_device_destroy(upnpcp_device_list* list) { return upnpcp_device_destroy(list); }

int upnp_device_make_update(const upnpcp_device* device, upnpcp_device_info** out)
{
    if (device == nullptr || out == nullptr)
        return -2;
    auto* info = static_cast<upnpcp_device_info*>(mbmw_calloc(1, sizeof(upnpcp_device_info)));
    if (info == nullptr)
        return -3;
    info->udn = copy_text(device->udn);
    info->type = device->type;
    info->friendlyName = copy_text(device->friendlyName);
    info->manufacturer = copy_text(device->manufacturer);
    info->manufacturerURL = copy_text(device->manufacturerURL);
    info->modelDescription = copy_text(device->modelDescription);
    info->modelName = copy_text(device->modelName);
    info->modelNumber = copy_text(device->modelNumber);
    info->modelURL = copy_text(device->modelURL);
    info->serialNumber = copy_text(device->serialNumber);
    info->presentationURL = copy_text(device->presentationURL);
    info->location = copy_text(device->location);
    const int icons = device->iconCount < UPNPCP_ICON_MAX ? device->iconCount : UPNPCP_ICON_MAX;
    if (icons > 0) {
        info->icons
            = static_cast<upnpcp_device_icon*>(mbmw_calloc(icons, sizeof(upnpcp_device_icon)));
        if (info->icons != nullptr) {
            info->iconCount = icons;
            for (int i = 0; i < icons; ++i) {
                info->icons[i] = device->icons[i];
                info->icons[i].mimetype = copy_text(device->icons[i].mimetype);
                info->icons[i].url = copy_text(device->icons[i].url);
            }
        }
    }
    *out = info;
    return 0;
}

int upnpcp_device_info_free(upnpcp_device_info* info)
{
    if (info == nullptr)
        return -2;
    char* const strings[] = {info->udn, info->friendlyName, info->manufacturer,
        info->manufacturerURL, info->modelDescription, info->modelName, info->modelNumber,
        info->modelURL, info->serialNumber, info->presentationURL, info->location};
    for (char* text : strings)
        mbmw_free(text);
    for (int i = 0; i < info->iconCount; ++i) {
        mbmw_free(info->icons[i].mimetype);
        mbmw_free(info->icons[i].url);
    }
    mbmw_free(info->icons);
    mbmw_free(info);
    return 0;
}
