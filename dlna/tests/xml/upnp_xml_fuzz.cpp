// Any bytes as a device's XML: parsed, then walked with the look-ups the controller makes on
// descriptions, SOAP answers and events.
#include "mbmw_os.h"
#include "upnp_xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Debian's libixml loses the text node it was building when a document fails after its root
// element (text after the end): that leak is the library's, not the controller's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:ixmlDocument_createTextNodeEx\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    IXML_Document* doc = upnp_xml_doc_create(text.c_str());
    if (doc == nullptr)
        return 0;
    (void)upnp_xml_doc_get_service_num(doc);
    mbmw_free(upnp_xml_doc_get_item_value(doc, "friendlyName"));
    mbmw_free(upnp_xml_doc_get_attritbue_value(doc, "res", "protocolInfo"));
    IXML_NodeList* services = upnp_xml_doc_get_service_list(doc);
    for (int i = 0; i < upnp_xml_nodelist_get_number(services); ++i) {
        IXML_Node* service = upnp_xml_nodelist_get_element(services, i);
        auto* element = reinterpret_cast<IXML_Element*>(service);
        (void)upnp_xml_element_get_value(element, "serviceType");
        mbmw_free(upnp_xml_element_get_item_value(element, "controlURL"));
        (void)upnp_xml_element_get_item_num(element, "SCPDURL");
        (void)upnp_xml_element_get_node_by_index(element, "SCPDURL", 0);
        upnp_xml_doc_destory(upnp_xml_nodelist_get_doc(services, i));
    }
    upnp_xml_nodelist_destory(services);
    IXML_NodeList* bodies = upnp_xml_doc_get_nodelist(doc, "s:Body");
    IXML_Node* body = upnp_xml_nodelist_get_element(bodies, 0);
    mbmw_free(upnp_xml_node_get_argument_str(body, "CurrentVolume"));
    (void)upnp_xml_node_get_argument_int32(body, "CurrentVolume");
    for (IXML_Node* n = upnp_xml_node_get_first_child(body); n != nullptr;
         n = upnp_xml_node_get_next_sibling(n))
        (void)upnp_xml_node_get_value(n);
    upnp_xml_nodelist_destory(bodies);
    upnp_xml_doc_free(doc);
    return 0;
}
