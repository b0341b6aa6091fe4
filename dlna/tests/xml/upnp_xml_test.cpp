// XML access over ixml with a real renderer description and a SOAP answer; broken input gives
// none everywhere.
#include "mbmw_os.h"
#include "upnp_xml.h"

#include <gtest/gtest.h>

#include <pthread.h>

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

std::string nested(int depth, bool closed)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; closed && i < depth; ++i)
        text += "</a>";
    return text;
}

// Whether `text` parses, tried on a thread with a stack of 256 KiB, as small as a phone's: the
// tree libixml builds is walked recursively to free it.
bool parses_on_a_small_stack(const std::string& text)
{
    struct Job {
        const std::string* text;
        bool parsed = false;
    } job{&text};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            IXML_Document* doc = upnp_xml_doc_create(j->text->c_str());
            j->parsed = doc != nullptr;
            if (doc != nullptr)
                upnp_xml_doc_free(doc);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(rc, 0);
    if (rc == 0)
        pthread_join(thread, nullptr);
    return job.parsed;
}

// Every document reaches libixml through the one routine, which bounds its size and its depth:
// a few thousand nested elements inside the 200 KiB a device may send would overflow a small
// stack in libixml's recursive walks, and 11 MB of unclosed tags the main thread's.
TEST(UpnpXml, DeepOrHugeDocumentsAreRefusedBeforeParsing)
{
    EXPECT_TRUE(parses_on_a_small_stack(nested(256, true)));
    EXPECT_FALSE(parses_on_a_small_stack(nested(257, true)));
    EXPECT_FALSE(parses_on_a_small_stack(nested(20000, true))); // 140 KB
    EXPECT_FALSE(parses_on_a_small_stack(std::string(300, 'x') + nested(3000, false)));
    EXPECT_EQ(upnp_xml_doc_create(nested(3700000, false).c_str()), nullptr); // 11.1 MB

    // What does not open a level: empty elements, declarations, comments, CDATA, a '>' or "/>"
    // inside an attribute value.
    std::string flat = "<?xml version=\"1.0\"?><!DOCTYPE r><r>";
    for (int i = 0; i < 300; ++i)
        flat += "<e a=\"x/>y\" b='>'/><!-- <c> --><![CDATA[<d>]]>";
    flat += "</r>";
    EXPECT_TRUE(parses_on_a_small_stack(flat));

    // A text beyond 1 MiB goes, however flat.
    std::string wide = "<r>";
    while (wide.size() <= 1024 * 1024)
        wide += "<e/>";
    wide += "</r>";
    EXPECT_EQ(upnp_xml_doc_create(wide.c_str()), nullptr);
}

} // namespace
