// The controller's XML access: element look-ups, texts and attributes over ixml documents that
// come from devices (descriptions, SOAP answers, events, DIDL-Lite), so every routine accepts
// missing nodes and returns none instead.
#include "upnp_xml.h"

#include "mbm_util.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

bool is_element(IXML_Node* node)
{
    return node != nullptr && ixmlNode_getNodeType(node) == eELEMENT_NODE;
}

// Text of a node: the value of its first child (a text node), or none.
const char* text_of(IXML_Node* node)
{
    if (node == nullptr)
        return nullptr;
    IXML_Node* child = ixmlNode_getFirstChild(node);
    if (child == nullptr)
        return nullptr;
    const unsigned short type = ixmlNode_getNodeType(child);
    if (type != eTEXT_NODE && type != eCDATA_SECTION_NODE)
        return nullptr;
    return ixmlNode_getNodeValue(child);
}

IXML_Node* first_named(IXML_NodeList* list)
{
    IXML_Node* node = list != nullptr ? ixmlNodeList_item(list, 0) : nullptr;
    if (list != nullptr)
        ixmlNodeList_free(list);
    return node;
}

IXML_Node* first_descendant(IXML_Element* element, const char* name)
{
    if (element == nullptr || name == nullptr)
        return nullptr;
    return first_named(ixmlElement_getElementsByTagName(element, name));
}

IXML_Node* first_descendant(IXML_Document* doc, const char* name)
{
    if (doc == nullptr || name == nullptr)
        return nullptr;
    return first_named(ixmlDocument_getElementsByTagName(doc, name));
}

// Debian's libixml walks a document's tree recursively (to build, print and free it), one
// stack frame and more per level: a few thousand nested elements overflow a small thread's
// stack, well inside the size bound. The documents the controller reads nest a dozen levels at
// most (a description's embedded devices), so deeper ones are refused before parsing, and so
// are texts beyond the largest a device may send (200 KiB) with room for a copy printed from
// such a document, which gains a line break per element.
constexpr size_t kMaxText = 1024 * 1024;
constexpr int kMaxDepth = 256;

// Whether the character reference opened by the '&' at p ends in ';'.
bool reference_ends(const char* p)
{
    const char* q = p + 1;
    while (
        *q != '\0' && *q != ';' && (std::isalnum(static_cast<unsigned char>(*q)) != 0 || *q == '#'))
        ++q;
    return *q == ';';
}

// What libixml is given: a bounded text whose elements nest at most kMaxDepth deep, and in which
// every character reference ends (Debian's libixml reads past the end of a text that stops
// inside one, a trailing "&#"; such a text is not XML anyway: every '&' outside CDATA sections
// and comments opens a reference that ends in ';').
bool fit_for_parsing(const char* text)
{
    if (std::strlen(text) > kMaxText)
        return false;
    int depth = 0;
    const char* tag = nullptr; // the '<' of the tag being read
    char quote = 0;            // in a tag, the quote of the attribute value being read
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '&') {
            if (!reference_ends(p))
                return false;
        } else if (tag != nullptr) {
            if (quote != 0) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else if (*p == '>') {
                // An end tag closes a level (a stray one gives no credit), an empty-element tag
                // none, a declaration none.
                if (tag[1] == '/')
                    depth = std::max(0, depth - 1);
                else if (tag[1] != '!' && p[-1] != '/' && ++depth > kMaxDepth)
                    return false;
                tag = nullptr;
            }
        } else if (*p == '<') {
            const char* close = std::strncmp(p, "<![CDATA[", 9) == 0 ? "]]>"
                : std::strncmp(p, "<!--", 4) == 0                    ? "-->"
                : p[1] == '?'                                        ? "?>"
                                                                     : nullptr;
            if (close == nullptr) {
                tag = p;
                continue;
            }
            const char* end = std::strstr(p + 2, close);
            if (end == nullptr)
                return false;
            p = end + std::strlen(close) - 1;
        }
    }
    return true;
}

} // namespace

IXML_Document* upnp_xml_doc_create(const char* text)
{
    if (text == nullptr || !fit_for_parsing(text))
        return nullptr;
    IXML_Document* doc = nullptr;
    if (ixmlParseBufferEx(text, &doc) != IXML_SUCCESS)
        return nullptr;
    return doc;
}

int upnp_xml_doc_free(IXML_Document* doc)
{
    if (doc == nullptr)
        return -2;
    ixmlDocument_free(doc);
    return 0;
}

// reach-kept: XML access interface; nothing in the controller calls it
int upnp_xml_doc_destory(IXML_Document* doc)
{
    if (doc != nullptr)
        ixmlDocument_free(doc);
    return 0;
}

IXML_NodeList* upnp_xml_doc_get_nodelist(IXML_Document* doc, const char* name)
{
    if (doc == nullptr || name == nullptr)
        return nullptr;
    return ixmlDocument_getElementsByTagName(doc, name);
}

IXML_NodeList* upnp_xml_node_get_nodelist(IXML_Node* node, const char* name)
{
    if (!is_element(node) || name == nullptr)
        return nullptr;
    return ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(node), name);
}

IXML_NodeList* upnp_xml_doc_get_element_nodelist(
    IXML_Document* doc, const char* first, const char* second)
{
    IXML_Node* outer = first_descendant(doc, first);
    return upnp_xml_node_get_nodelist(outer, second);
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_NodeList* upnp_xml_node_get_element_nodelist(
    IXML_Node* node, const char* first, const char* second)
{
    if (!is_element(node))
        return nullptr;
    IXML_Node* outer = first_descendant(reinterpret_cast<IXML_Element*>(node), first);
    return upnp_xml_node_get_nodelist(outer, second);
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_NodeList* upnp_xml_doc_get_element_nodelist_ns(
    IXML_Document* doc, const char* ns, const char* first, const char* second)
{
    if (doc == nullptr || ns == nullptr || first == nullptr)
        return nullptr;
    IXML_Node* outer = first_named(ixmlDocument_getElementsByTagNameNS(doc, ns, first));
    return upnp_xml_node_get_nodelist(outer, second);
}

IXML_NodeList* upnp_xml_doc_get_service_list(IXML_Document* doc)
{
    return upnp_xml_doc_get_element_nodelist(doc, "serviceList", "service");
}

// reach-kept: XML access interface; nothing in the controller calls it
int upnp_xml_doc_get_service_num(IXML_Document* doc)
{
    IXML_NodeList* list = upnp_xml_doc_get_service_list(doc);
    const int n = upnp_xml_nodelist_get_number(list);
    upnp_xml_nodelist_destory(list);
    return n < 0 ? 0 : n;
}

int upnp_xml_nodelist_get_number(IXML_NodeList* list)
{
    return list == nullptr ? 0 : static_cast<int>(ixmlNodeList_length(list));
}

IXML_Node* upnp_xml_nodelist_get_element(IXML_NodeList* list, int index)
{
    if (list == nullptr || index < 0)
        return nullptr;
    return ixmlNodeList_item(list, static_cast<unsigned long>(index));
}

int upnp_xml_nodelist_destory(IXML_NodeList* list)
{
    if (list != nullptr)
        ixmlNodeList_free(list);
    return 0;
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_Document* upnp_xml_nodelist_get_doc(IXML_NodeList* list, int index)
{
    IXML_Node* node = upnp_xml_nodelist_get_element(list, index);
    if (node == nullptr)
        return nullptr;
    DOMString text = ixmlPrintNode(node);
    if (text == nullptr)
        return nullptr;
    IXML_Document* copy = upnp_xml_doc_create(text);
    ixmlFreeDOMString(text);
    return copy;
}

IXML_Node* upnp_xml_node_get_first_child(IXML_Node* node)
{
    return node == nullptr ? nullptr : ixmlNode_getFirstChild(node);
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_Node* upnp_xml_node_get_next_sibling(IXML_Node* node)
{
    return node == nullptr ? nullptr : ixmlNode_getNextSibling(node);
}

// reach-kept: XML access interface; nothing in the controller calls it
const char* upnp_xml_node_get_name(IXML_Node* node)
{
    return node == nullptr ? nullptr : ixmlNode_getNodeName(node);
}

const char* upnp_xml_node_get_value(IXML_Node* node) { return text_of(node); }

IXML_Node* upnp_xml_node_search_child(IXML_Node* node, const char* name)
{
    if (node == nullptr || name == nullptr)
        return nullptr;
    for (IXML_Node* child = ixmlNode_getFirstChild(node); child != nullptr;
         child = ixmlNode_getNextSibling(child)) {
        const char* child_name = ixmlNode_getNodeName(child);
        if (is_element(child) && child_name != nullptr && std::strcmp(child_name, name) == 0)
            return child;
    }
    return nullptr;
}

// reach-kept: XML access interface; nothing in the controller calls it
char* upnp_xml_node_get_argument_str(IXML_Node* node, const char* name)
{
    IXML_Node* holder = upnp_xml_node_get_first_child(node);
    const char* text = text_of(upnp_xml_node_search_child(holder, name));
    return text != nullptr ? MBM_strdup(text) : nullptr;
}

// reach-kept: XML access interface; nothing in the controller calls it
int32_t upnp_xml_node_get_argument_int32(IXML_Node* node, const char* name)
{
    IXML_Node* holder = upnp_xml_node_get_first_child(node);
    const char* text = text_of(upnp_xml_node_search_child(holder, name));
    if (text == nullptr)
        return -1;
    return static_cast<int32_t>(MBM_atol(text));
}

const char* upnp_xml_element_get_value(IXML_Element* element, const char* name)
{
    if (element == nullptr || name == nullptr)
        return nullptr;
    auto* node = reinterpret_cast<IXML_Node*>(element);
    const char* own = ixmlNode_getNodeName(node);
    if (own != nullptr && std::strcmp(own, name) == 0)
        return text_of(node);
    return text_of(upnp_xml_node_search_child(node, name));
}

// reach-kept: XML access interface; nothing in the controller calls it
char* upnp_xml_element_get_item_value(IXML_Element* element, const char* name)
{
    const char* text = text_of(first_descendant(element, name));
    return text != nullptr ? MBM_strdup(text) : nullptr;
}

char* upnp_xml_doc_get_item_value(IXML_Document* doc, const char* name)
{
    const char* text = text_of(first_descendant(doc, name));
    return text != nullptr ? MBM_strdup(text) : nullptr;
}

const char* upnp_xml_element_get_attribute(IXML_Element* element, const char* attribute)
{
    if (element == nullptr || attribute == nullptr)
        return nullptr;
    return ixmlElement_getAttribute(element, attribute);
}

char* upnp_xml_node_get_attribute_value(IXML_Node* node, const char* attribute)
{
    if (!is_element(node))
        return nullptr;
    const char* text
        = upnp_xml_element_get_attribute(reinterpret_cast<IXML_Element*>(node), attribute);
    return text != nullptr ? MBM_strdup(text) : nullptr;
}

// reach-kept: XML access interface; nothing in the controller calls it
char* upnp_xml_element_get_item_attribute_value(
    IXML_Element* element, const char* name, const char* attribute)
{
    return upnp_xml_node_get_attribute_value(first_descendant(element, name), attribute);
}

// reach-kept: XML access interface; nothing in the controller calls it
char* upnp_xml_doc_get_attritbue_value(IXML_Document* doc, const char* name, const char* attribute)
{
    return upnp_xml_node_get_attribute_value(first_descendant(doc, name), attribute);
}

// reach-kept: XML access interface; nothing in the controller calls it
int upnp_xml_element_get_item_num(IXML_Element* element, const char* name)
{
    if (element == nullptr || name == nullptr)
        return 0;
    int n = 0;
    for (IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(element));
         child != nullptr; child = ixmlNode_getNextSibling(child)) {
        const char* child_name = ixmlNode_getNodeName(child);
        if (is_element(child) && child_name != nullptr && std::strcmp(child_name, name) == 0)
            ++n;
    }
    return n;
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_Node* upnp_xml_element_get_node_by_index(IXML_Element* element, const char* name, int index)
{
    if (element == nullptr || name == nullptr || index < 0)
        return nullptr;
    int n = 0;
    for (IXML_Node* child = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(element));
         child != nullptr; child = ixmlNode_getNextSibling(child)) {
        const char* child_name = ixmlNode_getNodeName(child);
        if (is_element(child) && child_name != nullptr && std::strcmp(child_name, name) == 0
            && n++ == index)
            return child;
    }
    return nullptr;
}

// reach-kept: XML access interface; nothing in the controller calls it
IXML_Node* upnp_xml_element_get_node(IXML_Element* element)
{
    return reinterpret_cast<IXML_Node*>(element);
}

// reach-kept: XML access interface; nothing in the controller calls it
int upnp_xml_element_free(IXML_Element* element)
{
    if (element == nullptr)
        return -2;
    ixmlElement_free(element);
    return 0;
}
