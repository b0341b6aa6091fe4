// libxml2 as the outside reader of the position documents in the control-plane tests: a parsed
// document and the text of the first node an XPath expression selects.
#ifndef TPHAL_CPLANE_XML_UTIL_H
#define TPHAL_CPLANE_XML_UTIL_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>

struct XmlDoc {
    xmlDocPtr doc = nullptr;
    explicit XmlDoc(const std::string& text)
        : doc(xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING))
    { }
    ~XmlDoc() { xmlFreeDoc(doc); }
    XmlDoc(const XmlDoc&) = delete;
    XmlDoc& operator=(const XmlDoc&) = delete;

    // Number of nodes the expression selects (-1: bad expression or no document).
    int Count(const std::string& path) const
    {
        int count = -1;
        Select(path, [&](xmlNodeSetPtr nodes) { count = nodes != nullptr ? nodes->nodeNr : 0; });
        return count;
    }
    // Text of the first selected node (element or attribute); "<none>" when nothing matches.
    std::string Get(const std::string& path) const
    {
        std::string text = doc == nullptr ? "<no document>" : "<none>";
        Select(path, [&](xmlNodeSetPtr nodes) {
            if (nodes == nullptr || nodes->nodeNr == 0)
                return;
            xmlChar* content = xmlNodeGetContent(nodes->nodeTab[0]);
            text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
            xmlFree(content);
        });
        return text;
    }
    // Names of the element children of the first selected element, in order.
    std::string ChildNames(const std::string& path) const
    {
        std::string names = doc == nullptr ? "<no document>" : "";
        Select(path, [&](xmlNodeSetPtr nodes) {
            if (nodes == nullptr || nodes->nodeNr == 0)
                return;
            for (xmlNodePtr c = nodes->nodeTab[0]->children; c != nullptr; c = c->next) {
                if (c->type != XML_ELEMENT_NODE)
                    continue;
                if (!names.empty())
                    names += ",";
                names += reinterpret_cast<const char*>(c->name);
            }
        });
        return names;
    }

private:
    // Evaluates the expression and hands its node set to use (not called when it fails).
    template <typename Use> void Select(const std::string& path, Use use) const
    {
        if (doc == nullptr)
            return;
        xmlXPathContextPtr context = xmlXPathNewContext(doc);
        xmlXPathObjectPtr result
            = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context);
        if (result != nullptr)
            use(result->nodesetval);
        xmlXPathFreeObject(result);
        xmlXPathFreeContext(context);
    }
};

#endif
