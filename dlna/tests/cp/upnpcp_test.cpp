// The control point without a network: device lists built from descriptions, the service set
// and its descriptions, answers dispatched to the per-action parsers, and events turned into
// records, with the records each path hands to the controller core captured.
#include "upnpcp.h"

#include "mbmw_os.h"
#include "str2enum.h"
#include "upnp_xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One callback as the tests see it. Both on_response and on_event fill this record with copies of
// the text, because they free the payload before the test gets to look.
struct Captured {
    uint32_t id;
    int error;
    std::string udn;
    // Means different things by source: for an event it is the event's type; for a response it is
    // the value of ids 730 and 728 or the error of ids 689 and 686. It stays 0 for other responses
    // and for a null payload.
    int value = 0;
    // Entry i here and entry i of properties describe the same variable; on_event appends to both
    // in one loop pass.
    std::vector<std::pair<int, std::string>> variables; // event: number and value
    std::vector<std::string> properties;                // event: channel texts
};
// Shared by the callbacks and the tests, since the callbacks are plain functions without an object
// to write to. It grows through a test, so size checks count from SetUp unless the test clears it
// on the way. The tests read it right after the call that triggers a callback, without waiting, so
// they rely on the callback having run inside that call.
std::vector<Captured> g_captured;

// Receives an action's answer in the application's place and takes over the payload: whatever is
// wanted from it is copied into the record first, then it is freed.
int on_response(uint32_t id, void* payload, int error, int, uintptr_t)
{
    Captured c{id, error, {}, 0, {}, {}};
    if (payload != nullptr) {
        // The UDN is read through the payload's first pointer whichever struct the id stands for,
        // so a payload type that reaches this function has to begin with its UDN pointer. A null
        // UDN becomes an empty string, as a std::string must not be built from null.
        c.udn = *static_cast<char**>(payload) != nullptr ? *static_cast<char**>(payload) : "";
        // The id decides which struct the untyped payload is cast to. An id added here needs the
        // cast that matches its own payload; other ids keep value at 0.
        if (id == 730 || id == 728)
            c.value = static_cast<rcs_value_result*>(payload)->value;
        else if (id == 689 || id == 686)
            c.value = static_cast<dmc_action_result*>(payload)->error;
        // The id goes along because a void pointer alone does not tell which kind of payload is
        // being released. Nothing may read the payload below this line.
        upnpcp_free_payload(id, payload);
    }
    g_captured.push_back(c);
    return 0;
}

// Receives an event notification and owns it from here on: texts are copied, with null turned into
// an empty string, before the event and its variables are freed. There is no error to note, so
// that field is set to 0.
int on_event(uint32_t id, void* payload, int)
{
    auto* event = static_cast<upnpcp_service_event*>(payload);
    Captured c{id, 0, event->udn != nullptr ? event->udn : "", event->type, {}, {}};
    for (int i = 0; i < event->count; ++i) {
        c.variables.emplace_back(event->variables[i].nType,
            event->variables[i].sStateValue != nullptr ? event->variables[i].sStateValue : "");
        c.properties.push_back(
            event->variables[i].sProperty != nullptr ? event->variables[i].sProperty : "");
    }
    upnpcp_service_event_free(event);
    g_captured.push_back(c);
    return 0;
}

// Builds a description with one device in it. The arguments are pasted in unescaped: dlnadoc and
// services must be ready-made elements or empty, and udn and type must be plain text without
// markup characters.
std::string device_xml(const std::string& udn, const std::string& type, const std::string& dlnadoc,
    const std::string& services)
{
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
           "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"><device><deviceType>"
        + type + "</deviceType>" + dlnadoc + "<friendlyName>Box</friendlyName><UDN>" + udn
        + "</UDN><serviceList>" + services + "</serviceList></device></root>";
}

std::string service_xml(const std::string& type, const std::string& id)
{
    return "<service><serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:" + id
        + "</serviceId><SCPDURL>/" + id + ".xml</SCPDURL><controlURL>/ctl/" + id
        + "</controlURL><eventSubURL>/evt/" + id + "</eventSubURL></service>";
}

// Freeing the node list releases the list and not the nodes, so the element stays valid, but it
// belongs to the document and must not be used after that is freed.
IXML_Element* first_device(IXML_Document* doc)
{
    IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "device");
    auto* element = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, 0));
    ixmlNodeList_free(list);
    return element;
}

// Gives each test a fresh device list over an initialised service layer, and routes answers and
// events of the devices added through add() into g_captured.
class ControlPoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_captured.clear();
        ASSERT_EQ(mbmw_initialize(), 0);
        ASSERT_EQ(upnpcp_service_init(5, g_upnpcp_service_types), 0);
        ASSERT_EQ(upnpcp_service_regist_vptr(0), 0);
        // Category 4 takes the servers and renderers the tests add; the test of full lists below
        // shows it also accepts a TV and refuses a root device.
        ASSERT_EQ(upnpcp_device_init(&list_, 4), 0);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the devices, which have service sets attached, go while the
        // service layer is still open, and the mbmw layer it was started on goes last.
        upnpcp_device_destroy(&list_);
        upnpcp_service_close();
        mbmw_release();
    }

    // A device added from a description, with its service set filled.
    upnpcp_device* add(const std::string& xml, const char* location = "http://10.0.0.2:80/d.xml")
    {
        IXML_Document* doc = upnp_xml_doc_create(xml.c_str());
        // EXPECT with a return of its own, because googletest's ASSERT macros work only in
        // functions that return void.
        EXPECT_NE(doc, nullptr);
        if (doc == nullptr)
            return nullptr;
        upnpcp_device* device = nullptr;
        EXPECT_EQ(upnpcp_device_add(&list_, first_device(doc), location, 1800, &device), 0);
        // A return of 0 does not promise a device: a full list also gives 0 and leaves the pointer
        // null, so the pointer is what has to be checked. The new set is stored directly in
        // device->services, where the tests and the URL search find it.
        if (device != nullptr
            && upnpcp_service_create(device->udn, device->location, 4, device->type, -1, nullptr,
                   nullptr, on_event, on_response, &device->services)
                == 0) {
            EXPECT_EQ(upnpcp_service_info_get_from_device(device->services, doc), 0);
        }
        // The tests read the name, the UDN and the service URLs after this point, so the device
        // and its set have to hold their own copies and not pointers into the document.
        ixmlDocument_free(doc);
        return device;
    }

    upnpcp_device_list list_{};
};

// Counts the devices that an ageing pass reports as leaving. The callback gets nothing but the
// device, hence a global; a test sets it to 0 before each pass it measures.
int g_leaves = 0;
int count_leave(upnpcp_device*)
{
    ++g_leaves;
    return 0;
}

// The first device contradicts itself on purpose: its deviceType says MediaRenderer and its DLNA
// document says DMS-1.50. It must come out as a server, with the document's text kept as its
// deviceClass.
TEST_F(ControlPoint, DeviceTypeComesFromTheDlnaDocumentBeforeTheDeviceType)
{
    upnpcp_device* device = add(device_xml("uuid:a", "urn:schemas-upnp-org:device:MediaRenderer:1",
        "<dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>", ""));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->type, UPNPCP_DEVICE_SERVER);
    EXPECT_STREQ(device->deviceClass, "DMS-1.50");
    upnpcp_device* renderer
        = add(device_xml("uuid:b", "urn:schemas-upnp-org:device:MediaRenderer:1", "", ""));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->type, UPNPCP_DEVICE_RENDERER);
    EXPECT_STREQ(renderer->friendlyName, "Box");
}

TEST_F(ControlPoint, FullListRefusesSilentlyAndCategoriesFilterTypes)
{
    for (int i = 0; i < UPNPCP_DEVICE_MAX; ++i)
        ASSERT_NE(add(device_xml("uuid:" + std::to_string(i),
                      "urn:schemas-upnp-org:device:MediaServer:1", "", "")),
            nullptr);
    IXML_Document* doc = upnp_xml_doc_create(
        device_xml("uuid:21", "urn:schemas-upnp-org:device:MediaServer:1", "", "").c_str());
    // A pointer that is not null and is never dereferenced: finding null afterwards proves that
    // the refused add wrote to it, which a pointer starting at null could not show.
    upnpcp_device* device = reinterpret_cast<upnpcp_device*>(1);
    EXPECT_EQ(upnpcp_device_add(&list_, first_device(doc), "http://x/", 100, &device), 0);
    EXPECT_EQ(device, nullptr);
    ixmlDocument_free(doc);
    EXPECT_EQ(upnpcp_device_count(&list_), UPNPCP_DEVICE_MAX);

    // The category given at init decides which types a list accepts: category 1 takes a renderer
    // and turns a server away, while list_, set up with 4, takes a TV.
    upnpcp_device_list renderers{};
    ASSERT_EQ(upnpcp_device_init(&renderers, 1), 0);
    EXPECT_EQ(upnpcp_device_check_device_type(&renderers, UPNPCP_DEVICE_RENDERER), 0);
    EXPECT_EQ(upnpcp_device_check_device_type(&renderers, UPNPCP_DEVICE_SERVER), -1);
    EXPECT_EQ(upnpcp_device_check_device_type(&list_, UPNPCP_DEVICE_TV), 0);
    EXPECT_EQ(upnpcp_device_check_device_type(&list_, UPNPCP_DEVICE_ROOT), -1);
    // Category 5 is refused with a code of its own, -2, on a list already set up, which must still
    // be fit to destroy afterwards.
    EXPECT_EQ(upnpcp_device_init(&renderers, 5), -2);
    upnpcp_device_destroy(&renderers);
}

TEST_F(ControlPoint, AgeingLeavesExpiredDevicesOnlyAndClaimsAreExclusive)
{
    upnpcp_device* soon
        = add(device_xml("uuid:soon", "urn:schemas-upnp-org:device:MediaServer:1", "", ""));
    upnpcp_device* later
        = add(device_xml("uuid:late", "urn:schemas-upnp-org:device:MediaServer:1", "", ""));
    ASSERT_NE(soon, nullptr);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(upnpcp_device_update(soon, 30), 0);
    EXPECT_EQ(upnpcp_device_update(later, 100), 0);
    g_leaves = 0;
    // The pass takes 30 off both lifetimes. The first device goes from 30 to 0 and is reported, so
    // 0 counts as expired; the second goes from 100 to 70 and stays. The first pointer is not used
    // again after this.
    EXPECT_EQ(upnpcp_device_valid_check(&list_, -1, 30, count_leave), 0);
    EXPECT_EQ(g_leaves, 1);
    EXPECT_EQ(later->lifetime, 70);

    upnpcp_device_list progress{};
    ASSERT_EQ(upnpcp_process_device_init(&progress), 0);
    upnpcp_device* claim = nullptr;
    ASSERT_EQ(upnpcp_process_device_add(&progress, "uuid:x", &claim), 0);
    upnpcp_device* again = nullptr;
    // A claim is held by UDN: the second try fails with -1 but still hands back the entry that
    // holds the claim, so the return code, not the pointer, tells whether the claim was won.
    EXPECT_EQ(upnpcp_process_device_add(&progress, "uuid:x", &again), -1);
    EXPECT_EQ(again, claim);
    g_leaves = 0;
    // Far more time than in the pass above, yet the claim's lifetime is not even reduced:
    // UPNPCP_LIFETIME_FOREVER is a marker and not a number to count down from.
    EXPECT_EQ(upnpcp_device_valid_check(&progress, -1, 30000, count_leave), 0);
    EXPECT_EQ(g_leaves, 0); // claims never age
    EXPECT_EQ(claim->lifetime, UPNPCP_LIFETIME_FOREVER);
    upnpcp_process_device_destroy(&progress);

    // Selecting adds to the count, so two calls give 2, but deselecting is not the mirror image: a
    // single call with 0 brings the count from 2 straight to 0.
    EXPECT_EQ(upnpcp_device_set_selectinfo(later, 1), 0);
    EXPECT_EQ(upnpcp_device_set_selectinfo(later, 1), 0);
    EXPECT_EQ(upnpcp_device_get_referencecount(later), 2);
    EXPECT_EQ(upnpcp_device_set_selectinfo(later, 0), 0);
    EXPECT_EQ(upnpcp_device_get_referencecount(later), 0);
}

TEST_F(ControlPoint, ServiceSetRecordsOtherVersionsAsTheSupportedOne)
{
    upnpcp_device* device
        = add(device_xml("uuid:s", "urn:schemas-upnp-org:device:MediaServer:1", "",
            service_xml("urn:schemas-upnp-org:service:ContentDirectory:2", "ContentDirectory")
                + service_xml(
                    "urn:schemas-upnp-org:service:ConnectionManager:1", "ConnectionManager")));
    ASSERT_NE(device, nullptr);
    ASSERT_NE(device->services, nullptr);
    // One bit per service found: ConnectionManager is 1 and ContentDirectory is 4, so the set
    // reports 5. upnpcp_service_info_get takes such a bit, while the byindex call further down
    // takes a slot number.
    EXPECT_EQ(upnpcp_service_get_enabled_service(device->services), 1 | 4);
    upnpcp_service_info* cds = upnpcp_service_info_get(device->services, 4);
    ASSERT_NE(cds, nullptr);
    // The description offers version 2. Both the number and the serviceType text are rewritten to
    // version 1, so the two cannot disagree.
    EXPECT_EQ(cds->version, 1);
    EXPECT_STREQ(cds->serviceType, "urn:schemas-upnp-org:service:ContentDirectory:1");
    EXPECT_STREQ(cds->controlURL, "http://10.0.0.2:80/ctl/ContentDirectory");
    // Slots follow the type table: ConnectionManager first.
    EXPECT_EQ(upnpcp_service_info_get_byindex(device->services, 0)->type, 1);
    upnpcp_device* found = nullptr;
    EXPECT_EQ(
        upnpcp_device_search_by_evtlurl(&list_, "http://10.0.0.2:80/evt/ContentDirectory", &found),
        0);
    EXPECT_EQ(found, device);
    EXPECT_EQ(upnpcp_service_unsubscribe_event(device->services), -1); // nothing subscribed
}

TEST_F(ControlPoint, DescriptionsKeepOnlyDeclaredActions)
{
    upnpcp_device* device = add(device_xml("uuid:s", "urn:schemas-upnp-org:device:MediaServer:1",
        "", service_xml("urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory")));
    ASSERT_NE(device, nullptr);
    upnpcp_service_info* cds = upnpcp_service_info_get(device->services, 4);
    ASSERT_NE(cds, nullptr);
    const char* scpd
        = "<scpd><actionList><action><name>GetSearchCapabilities</name><argumentList><argument>"
          "<name>SearchCaps</name><direction>out</direction><relatedStateVariable>"
          "SearchCapabilities</relatedStateVariable></argument></argumentList></action>"
          "<action><name>Unheard</name></action></actionList><serviceStateTable>"
          "<stateVariable sendEvents=\"no\"><name>SearchCapabilities</name><dataType>string"
          "</dataType></stateVariable></serviceStateTable></scpd>";
    IXML_Document* doc = upnp_xml_doc_create(scpd);
    ASSERT_EQ(cds->ops->scpd_parse(cds, doc, nullptr), 0);
    ixmlDocument_free(doc);
    // The table keeps its 20 rows whatever the device declares, so row numbers stay fixed; a row
    // the description does not name is marked by a null request pointer.
    ASSERT_EQ(cds->action_count, 20);
    EXPECT_NE(cds->actions[0].request, nullptr);
    EXPECT_EQ(cds->actions[6].request, nullptr); // Browse not declared
    cds_browse_request browse{device->udn, const_cast<char*>("0"), 0, nullptr, 0, 0, nullptr};
    // Row 6 has no request function, so asking for it must come back as an error and not end in a
    // call through null.
    EXPECT_EQ(upnpcp_service_action_request(device->services, 4, 6, &browse, 0x100, nullptr), -1);
    ASSERT_NE(cds->desc, nullptr);
    // Not the count checked above: desc lists what was declared and recognised, 1 action here,
    // while the info's own table has 20 rows.
    EXPECT_EQ(cds->desc->action_count, 1); // the unknown action is left out
    ASSERT_EQ(cds->desc->actions[0].argument_count, 1);
    // The argument is tied to its state variable by name: relatedStateVariable says
    // SearchCapabilities, and the state table has an entry with that name.
    ASSERT_NE(cds->desc->actions[0].arguments[0].related, nullptr);
    EXPECT_EQ(cds->desc->actions[0].arguments[0].direction, 1);

    // The light parse keeps GetVolume only when the text names it, with its Volume range.
    upnpcp_service_info* rcs = nullptr;
    // This info is created on its own and belongs to no device's set, so the test has to release
    // it itself at the end.
    ASSERT_EQ(
        upnpcp_service_info_create(3, "urn:schemas-upnp-org:service:RenderingControl:1", &rcs), 0);
    // The text has two top-level elements and so is not a well-formed document; the light parse
    // works on raw text and copes with that.
    ASSERT_EQ(upnpcp_service_desc_parse_raw(rcs,
                  "<stateVariable><name>Volume</name><allowedValueRange><minimum>0</minimum>"
                  "<maximum>80</maximum><step>2</step></allowedValueRange></stateVariable>"
                  "<action><name>SetVolume</name></action>",
                  g_rcs_actions, 37),
        0);
    EXPECT_EQ(rcs->actions[28].request, nullptr); // GetVolume
    EXPECT_NE(rcs->actions[29].request, nullptr); // SetVolume
    ASSERT_EQ(rcs->desc->state_count, 1);
    EXPECT_EQ(rcs->desc->states[0].maximum, 80);
    EXPECT_EQ(rcs->desc->states[0].step, 2);
    // 37 rows less GetVolume, which the text does not name. The light parse keeps the other 36
    // without their being mentioned, unlike the full parse above, which keeps what is declared.
    EXPECT_EQ(rcs->desc->action_count, 36);
    upnpcp_service_info_destory(rcs);
}

TEST_F(ControlPoint, AnswersReachTheParserOfTheirAction)
{
    upnpcp_device* device
        = add(device_xml("uuid:r", "urn:schemas-upnp-org:device:MediaRenderer:1", "",
            service_xml("urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl")
                + service_xml("urn:schemas-upnp-org:service:AVTransport:1", "AVTransport")));
    ASSERT_NE(device, nullptr);
    upnpcp_service_info* rcs = upnpcp_service_info_get(device->services, 8);
    upnpcp_service_info* avt = upnpcp_service_info_get(device->services, 2);
    // The light parse fills the action rows that answers are matched against. GetVolume has to be
    // named in the text, or its row would be left out and the answer below would find no parser.
    ASSERT_EQ(upnpcp_service_desc_parse_raw(rcs, "GetVolume", g_rcs_actions, 37), 0);
    ASSERT_EQ(upnpcp_service_desc_parse_raw(avt, "Pause", g_avt_actions, 21), 0);

    IXML_Document* volume = upnp_xml_doc_create(
        "<u:GetVolumeResponse xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">"
        "<CurrentVolume>33</CurrentVolume></u:GetVolumeResponse>");
    // No request document is passed: for a successful answer the element name GetVolumeResponse is
    // enough to find the action.
    EXPECT_EQ(
        upnpcp_service_action_complete_process(device->services, 8, nullptr, volume, 0, 7), 0);
    ixmlDocument_free(volume);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].id, 730u);
    EXPECT_EQ(g_captured[0].value, 33);
    EXPECT_EQ(g_captured[0].udn, "uuid:r");

    // A fault: the request names the action, UPnPError gives the code.
    IXML_Document* request = upnp_xml_doc_create(
        "<u:Seek xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0"
        "</InstanceID></u:Seek>");
    IXML_Document* fault = upnp_xml_doc_create(
        "<UPnPError><errorCode>701</errorCode><errorDescription>Transition not available"
        "</errorDescription></UPnPError>");
    // The completion's own code is -1, but the record must show 701, taken from the UPnPError. The
    // code arrives twice, as the callback's error argument and inside the payload, and both are
    // checked.
    EXPECT_EQ(
        upnpcp_service_action_complete_process(device->services, 2, request, fault, -1, 8), 0);
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[1].id, 689u);
    EXPECT_EQ(g_captured[1].error, 701);
    EXPECT_EQ(g_captured[1].value, 701);
    ixmlDocument_free(fault);
    // A SOAP fault holding the UPnPError in its detail gives its code; an errorDescription
    // without text makes the UPnPError unreadable, and the completion's own code stays.
    const struct {
        const char* body;
        int error;
    } faults[] = {
        {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
         "<faultcode>s:Client</faultcode><detail><UPnPError><errorCode>711</errorCode>"
         "<errorDescription>Illegal seek target</errorDescription></UPnPError></detail>"
         "</s:Fault></s:Body></s:Envelope>",
            711},
        {"<UPnPError><errorCode>714</errorCode><errorDescription></errorDescription></UPnPError>",
            -1},
        {"<UPnPError><errorCode>-3</errorCode></UPnPError>", -1},
    };
    // The last row adds a further rule: a negative errorCode is not accepted, so -3 is ignored and
    // the completion's -1 is reported.
    for (const auto& f : faults) {
        SCOPED_TRACE(f.body);
        IXML_Document* doc = upnp_xml_doc_create(f.body);
        ASSERT_NE(doc, nullptr);
        // Records pile up across the rows, so the count is taken first; growth by exactly one
        // shows that back() is this row's answer and not the previous one's.
        const size_t before = g_captured.size();
        EXPECT_EQ(
            upnpcp_service_action_complete_process(device->services, 2, request, doc, -1, 9), 0);
        ASSERT_EQ(g_captured.size(), before + 1);
        EXPECT_EQ(g_captured.back().error, f.error);
        ixmlDocument_free(doc);
    }
    // One Seek request serves the first fault and every row of the table, so it can be freed only
    // here.
    ixmlDocument_free(request);

    // Speed stepping wraps to normal speed at both ends.
    ASSERT_EQ(upnpcp_avt_set_speed_idx(avt, 13), 0);
    // Stepping up from 13, the highest index, lands on speed 1 and not on index 0; stepping down
    // from 0 below lands there too, not on 13.
    EXPECT_EQ(upnpcp_avt_change_speed_idx(avt, 1), 0);
    EXPECT_STREQ(upnpcp_avt_get_speed(avt), "1");
    EXPECT_EQ(upnpcp_avt_set_speed_idx(avt, 0), 0);
    EXPECT_EQ(upnpcp_avt_change_speed_idx(avt, -1), 0);
    EXPECT_STREQ(upnpcp_avt_get_speed(avt), "1");
    // One past the end: valid indexes run from 0 to 13.
    EXPECT_EQ(upnpcp_avt_set_speed_idx(avt, 14), -1);
}

// A capabilities request the server fails still answers the application: SortCaps with -1, the
// search capabilities with the server's UPnP error.
TEST_F(ControlPoint, FailedCapabilityRequestsStillAnswer)
{
    upnpcp_device* device = add(device_xml("uuid:s", "urn:schemas-upnp-org:device:MediaServer:1",
        "", service_xml("urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory")));
    ASSERT_NE(device, nullptr);
    upnpcp_service_info* cds = upnpcp_service_info_get(device->services, 4);
    ASSERT_EQ(upnpcp_service_desc_parse_raw(cds, "", g_cds_actions, 20), 0);
    // Both actions get the same fault with code 720, so the different errors expected come from
    // how each action's parser reports failure.
    const struct {
        const char* action;
        uint32_t id;
        int error;
    } cases[] = {{"GetSortCapabilities", 653, -1}, {"GetSearchCapabilities", 652, 720}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // A fault does not say which action failed, so the request document has to supply the
        // name.
        const std::string request_xml = std::string("<u:") + c.action
            + " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"></u:" + c.action + ">";
        IXML_Document* request = upnp_xml_doc_create(request_xml.c_str());
        IXML_Document* fault = upnp_xml_doc_create(
            "<UPnPError><errorCode>720</errorCode><errorDescription>Cannot process the request"
            "</errorDescription></UPnPError>");
        g_captured.clear();
        (void)upnpcp_service_action_complete_process(device->services, 4, request, fault, 720, 3);
        ixmlDocument_free(request);
        ixmlDocument_free(fault);
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].id, c.id);
        EXPECT_EQ(g_captured[0].error, c.error);
        // A UDN in the record means that a payload came with the failure, since on_response leaves
        // the field empty for a null one.
        EXPECT_EQ(g_captured[0].udn, "uuid:s");
    }
}

// A Browse or Search answer that claims objects but carries no Result text still answers the
// application, with -1.
TEST_F(ControlPoint, AnswersWithoutAResultStillAnswer)
{
    upnpcp_device* device = add(device_xml("uuid:s", "urn:schemas-upnp-org:device:MediaServer:1",
        "", service_xml("urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory")));
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(upnpcp_service_desc_parse_raw(
                  upnpcp_service_info_get(device->services, 4), "", g_cds_actions, 20),
        0);
    for (const char* action : {"Browse", "Search"}) {
        SCOPED_TRACE(action);
        const std::string xml = std::string("<u:") + action
            + "Response xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>"
              "</Result><NumberReturned>2</NumberReturned><TotalMatches>2</TotalMatches>"
              "<UpdateID>4</UpdateID></u:"
            + action + "Response>";
        IXML_Document* answer = upnp_xml_doc_create(xml.c_str());
        ASSERT_NE(answer, nullptr);
        g_captured.clear();
        (void)upnpcp_service_action_complete_process(device->services, 4, nullptr, answer, 0, 5);
        ixmlDocument_free(answer);
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].id, std::strcmp(action, "Browse") == 0 ? 658u : 659u);
        // The completion reports success, 0, so this -1 has to come from the parser, which finds 2
        // objects announced and no text to read them from.
        EXPECT_EQ(g_captured[0].error, -1);
        EXPECT_EQ(g_captured[0].udn, "uuid:s");
    }
}

std::string property_set(const std::string& properties)
{
    return "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">" + properties
        + "</e:propertyset>";
}

// Builds a LastChange event the way UPnP sends it: a whole XML document carried as escaped text
// inside a property. The ns argument ends the inner namespace, RCS or AVT here, and the instance
// is 0 unless given.
std::string lastchange(const std::string& ns, const std::string& instance_body, int instance = 0)
{
    std::string inner = "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/" + ns
        + "/\"><InstanceID val=\"" + std::to_string(instance) + "\">" + instance_body
        + "</InstanceID></Event>";
    std::string escaped;
    // Escapes the angle brackets alone. Quotes may stand as they are in element text, but an
    // ampersand would pass through unchanged, so instance_body should not contain one.
    for (char c : inner)
        escaped += c == '<' ? std::string("&lt;")
            : c == '>'      ? std::string("&gt;")
                            : std::string(1, c);
    return property_set("<e:property><LastChange>" + escaped + "</LastChange></e:property>");
}

TEST_F(ControlPoint, EventsBecomeOneRecordPerNotification)
{
    upnpcp_device* device = add(device_xml("uuid:e", "urn:schemas-upnp-org:device:MediaRenderer:1",
        "",
        service_xml("urn:schemas-upnp-org:service:RenderingControl:1", "RenderingControl")
            + service_xml("urn:schemas-upnp-org:service:AVTransport:1", "AVTransport")
            + service_xml("urn:schemas-upnp-org:service:ContentDirectory:1", "ContentDirectory")));
    ASSERT_NE(device, nullptr);
    upnpcp_service* set = device->services;
    upnpcp_service_info* rcs = upnpcp_service_info_get(set, 8);
    upnpcp_service_info* avt = upnpcp_service_info_get(set, 2);
    upnpcp_service_info* cds = upnpcp_service_info_get(set, 4);
    const std::string volumes = lastchange(
        "RCS", "<Volume channel=\"Master\" val=\"40\"/><Volume channel=\"LF\" val=\"12\"/>");
    IXML_Document* doc = upnp_xml_doc_create(volumes.c_str());

    // Full path: both channels, each with its channel text.
    ASSERT_EQ(upnpcp_rcs_event_noti_ex(set, rcs, doc), 0);
    ASSERT_EQ(g_captured.size(), 1u);
    // The full path numbers a variable by this lookup, whereas the light path below uses the slot
    // in its own table, 14 for Volume. Numbers from the two paths must not be compared with each
    // other.
    const int volume_type = str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, "Volume", 8);
    ASSERT_EQ(g_captured[0].variables.size(), 2u);
    EXPECT_EQ(g_captured[0].variables[0], std::make_pair(volume_type, std::string("40")));
    EXPECT_EQ(g_captured[0].properties[0], "Master");
    EXPECT_EQ(g_captured[0].properties[1], "LF");
    // Light path: one Volume slot (14), the first channel's value.
    ASSERT_EQ(upnpcp_rcs_event_noti(set, rcs, doc), 0);
    ASSERT_EQ(g_captured.size(), 2u);
    ASSERT_EQ(g_captured[1].variables.size(), 1u);
    EXPECT_EQ(g_captured[1].variables[0], std::make_pair(14, std::string("40")));
    ixmlDocument_free(doc);

    // Another instance is dropped on both paths.
    const std::string other = lastchange("AVT", "<TransportState val=\"PLAYING\"/>", 1);
    doc = upnp_xml_doc_create(other.c_str());
    EXPECT_EQ(upnpcp_avt_event_noti(set, avt, doc), -1);
    EXPECT_EQ(upnpcp_avt_event_noti_ex(set, avt, doc), -1);
    ixmlDocument_free(doc);
    // The count is unchanged, so a dropped event is reported to the caller by -1 alone and no
    // empty record reaches the application.
    EXPECT_EQ(g_captured.size(), 2u);

    // ContentDirectory, light path: only SystemUpdateID, numbered by its slot.
    const std::string update
        = property_set("<e:property><SystemUpdateID>17</SystemUpdateID></e:property>");
    doc = upnp_xml_doc_create(update.c_str());
    ASSERT_EQ(upnpcp_cds_event_noti(set, cds, doc), 0);
    ixmlDocument_free(doc);
    ASSERT_EQ(g_captured.size(), 3u);
    ASSERT_EQ(g_captured[2].variables.size(), 1u);
    EXPECT_EQ(g_captured[2].variables[0], std::make_pair(1, std::string("17")));

    // A LastChange that is not XML is dropped.
    doc = upnp_xml_doc_create(
        property_set("<e:property><LastChange>&lt;Event&gt;&lt;Inst</LastChange></e:property>")
            .c_str());
    // The outer property set is valid and parses; it is the unescaped inner text that breaks off
    // in the middle of a tag. Both paths must notice this at the second parse and hand over
    // nothing.
    EXPECT_EQ(upnpcp_avt_event_noti_ex(set, avt, doc), -1);
    EXPECT_EQ(upnpcp_avt_event_noti(set, avt, doc), -1);
    ixmlDocument_free(doc);
    EXPECT_EQ(g_captured.size(), 3u);
}

} // namespace
