// Thin routines over the UPnP library's ixml DOM. Every text returned by a routine that copies
// comes from the OS layer's heap and is the caller's to free with mbmw_free.
#ifndef ZJX_DLNA_UPNP_XML_H
#define ZJX_DLNA_UPNP_XML_H

#include <upnp/ixml.h>

#include <cstdint>

IXML_Document* upnp_xml_doc_create(const char* text);
int upnp_xml_doc_free(IXML_Document* doc);
int upnp_xml_doc_destory(IXML_Document* doc);

IXML_NodeList* upnp_xml_doc_get_nodelist(IXML_Document* doc, const char* name);
IXML_NodeList* upnp_xml_node_get_nodelist(IXML_Node* node, const char* name);
IXML_NodeList* upnp_xml_doc_get_element_nodelist(
    IXML_Document* doc, const char* first, const char* second);
IXML_NodeList* upnp_xml_node_get_element_nodelist(
    IXML_Node* node, const char* first, const char* second);
IXML_NodeList* upnp_xml_doc_get_element_nodelist_ns(
    IXML_Document* doc, const char* ns, const char* first, const char* second);
IXML_NodeList* upnp_xml_doc_get_service_list(IXML_Document* doc);
[[nodiscard]] int upnp_xml_doc_get_service_num(IXML_Document* doc);

[[nodiscard]] int upnp_xml_nodelist_get_number(IXML_NodeList* list);
IXML_Node* upnp_xml_nodelist_get_element(IXML_NodeList* list, int index);
int upnp_xml_nodelist_destory(IXML_NodeList* list);
IXML_Document* upnp_xml_nodelist_get_doc(IXML_NodeList* list, int index);

IXML_Node* upnp_xml_node_get_first_child(IXML_Node* node);
IXML_Node* upnp_xml_node_get_next_sibling(IXML_Node* node);
const char* upnp_xml_node_get_name(IXML_Node* node);
const char* upnp_xml_node_get_value(IXML_Node* node);
IXML_Node* upnp_xml_node_search_child(IXML_Node* node, const char* name);
char* upnp_xml_node_get_argument_str(IXML_Node* node, const char* name);
int32_t upnp_xml_node_get_argument_int32(IXML_Node* node, const char* name);

const char* upnp_xml_element_get_value(IXML_Element* element, const char* name);
char* upnp_xml_element_get_item_value(IXML_Element* element, const char* name);
char* upnp_xml_doc_get_item_value(IXML_Document* doc, const char* name);
const char* upnp_xml_element_get_attribute(IXML_Element* element, const char* attribute);
char* upnp_xml_node_get_attribute_value(IXML_Node* node, const char* attribute);
char* upnp_xml_element_get_item_attribute_value(
    IXML_Element* element, const char* name, const char* attribute);
char* upnp_xml_doc_get_attritbue_value(IXML_Document* doc, const char* name, const char* attribute);
[[nodiscard]] int upnp_xml_element_get_item_num(IXML_Element* element, const char* name);
IXML_Node* upnp_xml_element_get_node_by_index(IXML_Element* element, const char* name, int index);
IXML_Node* upnp_xml_element_get_node(IXML_Element* element);
int upnp_xml_element_free(IXML_Element* element);

#endif
