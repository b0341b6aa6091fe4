// XML access over ixml with a real renderer description and a SOAP answer; broken input gives
// none everywhere.
#include "mbmw_os.h"
#include "upnp_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string seed(const char* name)
{
    std::ifstream in(std::string(DLNA_XML_SEEDS) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Text {
    char* p;
    ~Text() { mbmw_free(p); }
    std::string str() const { return p != nullptr ? p : "<none>"; }
};

TEST(UpnpXml, DescriptionServicesTextsAndCopies)
{
    IXML_Document* doc = upnp_xml_doc_create(seed("description.xml").c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(upnp_xml_doc_get_service_num(doc), 2);
    EXPECT_EQ(Text{upnp_xml_doc_get_item_value(doc, "friendlyName")}.str(), "Living room");
    EXPECT_EQ(Text{upnp_xml_doc_get_item_value(doc, "noSuchThing")}.p, nullptr);

    IXML_NodeList* services = upnp_xml_doc_get_service_list(doc);
    ASSERT_EQ(upnp_xml_nodelist_get_number(services), 2);
    auto* second = reinterpret_cast<IXML_Element*>(upnp_xml_nodelist_get_element(services, 1));
    EXPECT_STREQ(upnp_xml_element_get_value(second, "serviceType"),
        "urn:schemas-upnp-org:service:RenderingControl:1");
    EXPECT_EQ(Text{upnp_xml_element_get_item_value(second, "controlURL")}.str(), "/rcs/control");
    EXPECT_EQ(upnp_xml_element_get_item_num(second, "SCPDURL"), 1);
    EXPECT_STREQ(
        upnp_xml_node_get_value(upnp_xml_element_get_node_by_index(second, "eventSubURL", 0)),
        "/rcs/event");
    EXPECT_EQ(upnp_xml_element_get_node_by_index(second, "eventSubURL", 1), nullptr);
    EXPECT_EQ(upnp_xml_nodelist_get_element(services, 2), nullptr);

    // A deep copy outlives the document it came from.
    IXML_Document* copy = upnp_xml_nodelist_get_doc(services, 0);
    upnp_xml_nodelist_destory(services);
    upnp_xml_doc_free(doc);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Text{upnp_xml_doc_get_item_value(copy, "SCPDURL")}.str(), "/avt.xml");
    upnp_xml_doc_destory(copy);
    EXPECT_EQ(upnp_xml_doc_destory(nullptr), 0);
    EXPECT_EQ(upnp_xml_doc_free(nullptr), -2);
}

TEST(UpnpXml, SoapArgumentsAndAttributes)
{
    IXML_Document* doc = upnp_xml_doc_create(seed("soap.xml").c_str());
    ASSERT_NE(doc, nullptr);
    IXML_NodeList* bodies = upnp_xml_doc_get_nodelist(doc, "s:Body");
    IXML_Node* body = upnp_xml_nodelist_get_element(bodies, 0);
    EXPECT_EQ(upnp_xml_node_get_argument_int32(body, "CurrentVolume"), 37);
    EXPECT_EQ(upnp_xml_node_get_argument_int32(body, "Missing"), -1);
    EXPECT_EQ(Text{upnp_xml_node_get_argument_str(body, "CurrentVolume")}.str(), "37");
    EXPECT_STREQ(
        upnp_xml_node_get_name(upnp_xml_node_get_first_child(body)), "u:GetVolumeResponse");
    upnp_xml_nodelist_destory(bodies);
    EXPECT_EQ(Text{upnp_xml_doc_get_attritbue_value(doc, "s:Envelope", "s:encodingStyle")}.str(),
        "http://schemas.xmlsoap.org/soap/encoding/");
    upnp_xml_doc_free(doc);

    IXML_Document* didl = upnp_xml_doc_create(
        "<DIDL-Lite><item id=\"64$0\"><res protocolInfo=\"http-get:*:audio/mpeg:*\" "
        "size=\"12\">http://h/a.mp3</res>"
        "</item></DIDL-Lite>");
    ASSERT_NE(didl, nullptr);
    IXML_NodeList* items = upnp_xml_doc_get_nodelist(didl, "item");
    auto* item = reinterpret_cast<IXML_Element*>(upnp_xml_nodelist_get_element(items, 0));
    EXPECT_STREQ(upnp_xml_element_get_attribute(item, "id"), "64$0");
    EXPECT_EQ(Text{upnp_xml_element_get_item_attribute_value(item, "res", "protocolInfo")}.str(),
        "http-get:*:audio/mpeg:*");
    EXPECT_EQ(Text{upnp_xml_element_get_item_attribute_value(item, "res", "duration")}.p, nullptr);
    upnp_xml_nodelist_destory(items);
    upnp_xml_doc_free(didl);
}

TEST(UpnpXml, MalformedInputGivesNone)
{
    for (const char* text : {"", "<a><b></a>", "not xml at all", "<a attr=\"x></a>", "<open>"})
        EXPECT_EQ(upnp_xml_doc_create(text), nullptr) << text;
    EXPECT_EQ(upnp_xml_doc_create(nullptr), nullptr);
    EXPECT_EQ(upnp_xml_doc_get_service_num(nullptr), 0);
    EXPECT_EQ(upnp_xml_doc_get_item_value(nullptr, "x"), nullptr);
    EXPECT_EQ(upnp_xml_node_get_argument_int32(nullptr, "x"), -1);
    EXPECT_EQ(upnp_xml_element_get_value(nullptr, "x"), nullptr);
    EXPECT_EQ(upnp_xml_nodelist_get_number(nullptr), 0);
}

// libixml runs off the end of a text that stops inside a reference (at some lengths it faults):
// such texts never reach it. References and CDATA sections that close still parse.
TEST(UpnpXml, UnclosedReferencesAreRefusedBeforeParsing)
{
    const std::string filler(150, 'y');
    const std::string cases[] = {"<p>" + filler + "&#", "<p>" + filler + "&", "<p>&lt</p>",
        "<p a=\"&#34\"></p>", "<p><![CDATA[x</p>", "<p><!-- open</p>"};
    for (const std::string& text : cases)
        EXPECT_EQ(upnp_xml_doc_create(text.c_str()), nullptr) << text;
    IXML_Document* doc
        = upnp_xml_doc_create("<p q=\"&#34;\">&lt;a&gt; &amp; <![CDATA[x & y]]><!-- & --></p>");
    ASSERT_NE(doc, nullptr);
    upnp_xml_doc_free(doc);
}

} // namespace
