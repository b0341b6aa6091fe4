// Any bytes as what devices send the control point: the first byte picks a device description,
// a service description (as XML and as text), an event, or an action answer; the rest is the
// document. Each goes through the same code the controller runs on it.
#include "upnpcp.h"

#include "mbmw_os.h"
#include "upnp_xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Debian's libixml loses the text node it was building when a document fails after its root
// element: that leak is the library's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:ixmlDocument_createTextNodeEx\n";
}

namespace {

int drop_response(uint32_t id, void* payload, int, int, uintptr_t)
{
    if (payload != nullptr)
        upnpcp_free_payload(id, payload);
    return 0;
}

int drop_event(uint32_t, void* payload, int)
{
    upnpcp_service_event_free(static_cast<upnpcp_service_event*>(payload));
    return 0;
}

bool ready()
{
    static const bool done = [] {
        (void)mbmw_initialize();
        (void)upnpcp_service_init(5, g_upnpcp_service_types);
        return true;
    }();
    return done;
}

constexpr const char* kTypes[4] = {"urn:schemas-upnp-org:service:ConnectionManager:1",
    "urn:schemas-upnp-org:service:AVTransport:1", "urn:schemas-upnp-org:service:ContentDirectory:1",
    "urn:schemas-upnp-org:service:RenderingControl:1"};

// A service set holding one service of each client type.
upnpcp_service* full_set()
{
    upnpcp_service* set = nullptr;
    if (upnpcp_service_create("uuid:f", "http://10.0.0.9:80/d.xml", 4, 1, -1, nullptr, nullptr,
            drop_event, drop_response, &set)
        != 0)
        return nullptr;
    for (int row = 0; row < 4; ++row) {
        upnpcp_service_info* service = nullptr;
        if (upnpcp_service_info_create(row, kTypes[row], &service) == 0
            && upnpcp_service_add(set, service) != 0)
            upnpcp_service_info_destory(service);
    }
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !ready())
        return 0;
    const int mode = data[0] % 5;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)upnpcp_service_regist_vptr(mode == 2 ? 1 : 0);
    IXML_Document* doc = upnp_xml_doc_create(text.c_str());
    upnpcp_service* set = full_set();
    if (set == nullptr) {
        upnp_xml_doc_destory(doc);
        return 0;
    }
    switch (mode) {
    case 0: { // device description
        upnpcp_device_list list{};
        (void)upnpcp_device_init(&list, 4);
        IXML_NodeList* devices
            = doc != nullptr ? ixmlDocument_getElementsByTagName(doc, "device") : nullptr;
        upnpcp_device* device = nullptr;
        if (devices != nullptr) {
            (void)upnpcp_device_add(&list,
                reinterpret_cast<IXML_Element*>(ixmlNodeList_item(devices, 0)),
                "http://10.0.0.9:80/d.xml", 100, &device);
            ixmlNodeList_free(devices);
        }
        if (device != nullptr
            && upnpcp_service_create(device->udn, device->location, 8, device->type, -1, nullptr,
                   nullptr, drop_event, drop_response, &device->services)
                == 0) {
            (void)upnpcp_service_info_get_from_device(device->services, doc);
            upnpcp_device_info* info = nullptr;
            if (upnp_device_make_update(device, &info) == 0)
                upnpcp_device_info_free(info);
        }
        upnpcp_device_destroy(&list);
        break;
    }
    case 1: // service description as XML
    case 2: // and as text, with the built-in tables
        for (int i = 0; i < set->count; ++i) {
            upnpcp_service_info* service = set->slots[i];
            service->ops->scpd_parse(service, mode == 1 ? doc : nullptr, text.c_str());
        }
        break;
    case 3: // event, both paths
        for (int light = 0; light < 2; ++light) {
            (void)upnpcp_service_regist_vptr(light);
            for (int i = 0; i < set->count; ++i)
                set->slots[i]->ops->event_noti(set, set->slots[i], doc);
        }
        break;
    case 4: { // an action answer, for each service and with each row as the request
        for (int i = 0; i < set->count; ++i) {
            upnpcp_service_info* service = set->slots[i];
            service->ops->scpd_parse(service, nullptr, "Pause GetVolume SetVolume");
            (void)upnpcp_service_action_complete_process(set, service->type, doc, doc, 0, 1);
            (void)upnpcp_service_action_complete_process(set, service->type, nullptr, doc, 402, 1);
        }
        break;
    }
    }
    upnpcp_service_destory(set);
    upnp_xml_doc_destory(doc);
    return 0;
}
