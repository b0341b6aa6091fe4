// RRLP inside real SUPL sessions: the library's API driven by a small daemon of the test (its
// callback table) and a location server of the test (SUPL PDUs carrying the session id the
// client sent). The session's RRLP handler hands assistance to the daemon's callbacks, checks
// a request's method against the capabilities the daemon set, waits for more RRLP in an
// MS-assisted session, answers a report the daemon gives from inside its fix request, and writes
// its lines to the SUPL log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "TpSuplApi.h"
#include "rrlp_messages.h"
#include "rrlp_scenario_values.h"
#include "rrlp_test_util.h"
#include "zjx/asn1/value_text.h"

namespace {

using namespace supl_test;
using zjx::asn1::field_id;
using zjx::asn1::ValueTree;

struct Daemon {
    alignas(16) uint8_t block[52000];
    bool taken = false;
    TpSuplSession* session = nullptr;
    std::vector<std::vector<uint8_t>> written;
    std::vector<std::string> events;
    std::vector<std::pair<int, std::string>> log;
    std::vector<TpSuplPosInstruct> instructs;
    TpSuplNavModel nav = {};
    TpSuplRefTime ref_time = {};
    // What the daemon reports from inside StartSingleShot (none: nothing).
    const TpSuplGpsMeasurements* measurements = nullptr;

    bool logged(int level, const std::string& text) const
    {
        for (const auto& [l, t] : log)
            if (l == level && t == text)
                return true;
        return false;
    }
};
Daemon* g_daemon = nullptr;

TpSuplCallbacks callbacks()
{
    TpSuplCallbacks c = {};
    c.tpcb_supl_Allocate = [](TpSuplSession*, int size) -> void* {
        if (g_daemon->taken || size > static_cast<int>(sizeof g_daemon->block))
            return nullptr;
        g_daemon->taken = true;
        return g_daemon->block;
    };
    c.tpcb_supl_Deallocate = [](TpSuplSession*, void*) { g_daemon->taken = false; };
    c.tpcb_supl_Log = [](TpSuplSession*, int level, const char* text) {
        std::string line(text);
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        g_daemon->log.emplace_back(level, line);
    };
    c.tpcb_supl_Write = [](TpSuplSession*, const uint8_t* bytes, int length) {
        g_daemon->written.emplace_back(bytes, bytes + length);
    };
    c.tpcb_supl_CreateTimer = [](TpSuplSession*) -> TpSuplTimerId { return 7; };
    c.tpcb_supl_DestroyTimer = [](TpSuplSession*, TpSuplTimerId) { return 0; };
    c.tpcb_supl_ArmTimer = [](TpSuplSession*, TpSuplTimerId, uint32_t) { return 1; };
    c.tpcb_supl_DisarmTimer = [](TpSuplSession*, TpSuplTimerId) { return 1; };
    c.tpcb_supl_SetReferenceTime = [](TpSuplSession*, const TpSuplRefTime* r) {
        g_daemon->events.push_back("SetReferenceTime");
        g_daemon->ref_time = *r;
    };
    c.tpcb_supl_SetNavModel = [](TpSuplSession*, const TpSuplNavModel* r) {
        g_daemon->events.push_back("SetNavModel");
        g_daemon->nav = *r;
    };
    c.tpcb_supl_StartSingleShot = [](TpSuplSession* s, const TpSuplPosInstruct* r) {
        g_daemon->events.push_back("StartSingleShot");
        g_daemon->instructs.push_back(*r);
        if (g_daemon->measurements)
            tpsupl_ReportGpsMeasurements(s, g_daemon->measurements);
    };
    c.tpcb_supl_EndSession = [](TpSuplSession*) { g_daemon->events.push_back("EndSession"); };
    return c;
}

int decode_ulp(const std::vector<uint8_t>& bytes, ValueTree& tree)
{
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(SuplModule::Ulp, "ULP-PDU", bytes, tree, -1, field_id("ULP-PDU"), &report);
}

// A server PDU with the client's SET session id (from its first message) and an SLP session id.
std::vector<uint8_t> from_server(const std::string& message, const std::vector<uint8_t>& client)
{
    ValueTree tree(20000), sent(20000);
    int pdu = tree.add_root(field_id("ULP-PDU"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(
        tree, pdu, "1 length = 0\n1 version\n2 maj = 1\n2 min = 0\n2 servind = 0\n", &error));
    int session = tree.add(pdu, field_id("sessionID"));
    tree.copy_from(sent, sent.find(decode_ulp(client, sent), "sessionID.setSessionID"), session);
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, session,
        "1 slpSessionID\n2 sessionID = [0a0b0c0d]\n2 slpId\n3 fQDN = 'slp.test'\n", &error));
    EXPECT_TRUE(
        zjx::asn1::parse_value_text(tree, tree.add(pdu, field_id("message")), message, &error))
        << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, pdu, out, &error)) << error;
    return out;
}

std::string supl_pos(const std::vector<uint8_t>& rrlp)
{
    return "1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + hex_of(rrlp) + "]\n";
}

// The RRLP payload of a SUPL POS the client wrote ("" when it is another message).
std::vector<uint8_t> rrlp_of(const std::vector<uint8_t>& written)
{
    ValueTree tree(20000);
    int n = tree.find(decode_ulp(written, tree), "message.msSUPLPOS.posPayLoad.rrlpPayload");
    if (n < 0)
        return {};
    const std::string& b = tree.at(n).bytes;
    return {b.begin(), b.end()};
}

class RrlpSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_daemon = &d;
        table = callbacks();
        tpsupl_SetCallbacks(&table);
    }
    void TearDown() override
    {
        EXPECT_FALSE(d.taken) << "the session block is given back";
        tpsupl_SetCallbacks(nullptr);
        g_daemon = nullptr;
    }
    void Send(const std::string& message)
    {
        std::vector<uint8_t> pdu = from_server(message, d.written.front());
        tpsupl_Data(d.session, pdu.data(), static_cast<int>(pdu.size()));
    }
    // A SET-initiated session of the capabilities given, up to its SUPL POS INIT.
    void UpToPosInit(uint32_t assisted, uint32_t based, int pos_method)
    {
        d.session = tpsupl_Create();
        ASSERT_NE(d.session, nullptr);
        TpSuplSetId id = {};
        id.type = 1;
        std::memcpy(id.value, "4912345", 7);
        ASSERT_EQ(tpsupl_SetID(d.session, &id), 1);
        TpSuplCapabilities caps = {};
        tpsupl_GetCapabilities(d.session, &caps);
        caps.agpsSETassisted = assisted;
        caps.agpsSETBased = based;
        tpsupl_SetCapabilities(d.session, &caps);
        ASSERT_EQ(tpsupl_Request(d.session, nullptr), 1);
        tpsupl_Connect(d.session, 1);
        TpSuplLocationId cell = {};
        cell.cellType = 1;
        cell.cell.gsm = {0, 244, 5, 4660, 22136, 0, {}, 0};
        cell.status = 1;
        tpsupl_SetLocationId(d.session, &cell);
        ASSERT_EQ(d.written.size(), 1u); // SUPL START
        Send("1 msSUPLRESPONSE\n2 posMethod = " + std::to_string(pos_method) + "\n");
        tpsupl_SetLocationId(d.session, &cell);
        tpsupl_SetPosition(d.session, nullptr);
        tpsupl_RequestAssistanceData(d.session, nullptr);
        ASSERT_EQ(d.written.size(), 2u); // SUPL POS INIT
    }

    Daemon d;
    TpSuplCallbacks table = {};
};

// An MS-assisted session: assistance acknowledged with more RRLP expected, then a measure
// position request whose fix the daemon reports at once, answered with its measurements, and
// the session waits for SUPL END.
TEST_F(RrlpSession, AssistedSessionTakesAssistanceAndAnswersTheRequest)
{
    UpToPosInit(1, 1, 0);
    Val header = seq("controlHeader", "ControlHeader",
        {reference_time(1700, 345600), std::nullopt, std::nullopt,
            seq("navigationModel", "NavigationModel",
                {list("navModelList",
                    {seq("*", "NavModelElement",
                        {num("satelliteID", 6),
                            choice("satStatus", ephemeris("newNaviModelUC", false))})})}),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    Send(supl_pos(encode_rrlp(assistance_data(1, header, false))));
    ASSERT_EQ(d.written.size(), 3u);
    EXPECT_EQ(component_of(rrlp_of(d.written[2])), "assistanceDataAck");
    EXPECT_EQ(d.events, (std::vector<std::string>{"SetReferenceTime", "SetNavModel"}));
    EXPECT_EQ(d.ref_time.gpsWeek, 1700 % 1024);
    ASSERT_EQ(d.nav.count, 1u);
    EXPECT_EQ(d.nav.elements[0].satelliteID, 6);
    EXPECT_EQ(d.nav.elements[0].ephemeris.ephemE, 4294967295u);
    EXPECT_TRUE(d.logged(6, "RRLP PDU: Acknowledgement"));

    TpSuplGpsMeasurements m = {};
    m.setCount = 1;
    m.sets[0].gpsTOW = 5000;
    m.sets[0].count = 1;
    m.sets[0].elements[0] = {6, 45, -300, 700, 512, 0, 10};
    d.measurements = &m;
    std::vector<uint8_t> request
        = measure_request(2, seq("msAssisted", "AccuracyOpt", {std::nullopt}));
    Send(supl_pos(request));
    ASSERT_EQ(d.written.size(), 4u) << "one answer, sent from inside the fix request";
    ASSERT_EQ(d.instructs.size(), 1u);
    EXPECT_EQ(d.instructs[0].method, 1u);
    ValueTree tree(5000);
    int root = decode_rrlp(rrlp_of(d.written[3]), tree);
    EXPECT_EQ(at(tree, root, "referenceNumber"), 2);
    EXPECT_EQ(at(tree, root,
                  "component.msrPositionRsp.gps-MeasureInfo.gpsMsrSetList.1.gps-msrList.1.doppler"),
        -300);
    EXPECT_TRUE(d.logged(6, "RRLP PDU: ReportMeasurements"));
    Send("1 msSUPLEND\n");
    EXPECT_EQ(d.events.back(), "EndSession");
}

// The method check uses the session's capabilities: a SET without MS-based answers msBased with
// locationError 7 and takes msBasedPref as MS-assisted; after the last assistance of an MS-based
// session the exchange is over and the session waits for SUPL END.
TEST_F(RrlpSession, MethodsFollowTheSessionsCapabilities)
{
    UpToPosInit(1, 0, 0);
    Send(supl_pos(measure_request(1, num("msBased", 10))));
    ASSERT_EQ(d.written.size(), 3u);
    EXPECT_EQ(location_error_of(rrlp_of(d.written[2])), 7);
    EXPECT_TRUE(d.instructs.empty());
    Send("1 msSUPLEND\n");
    EXPECT_FALSE(d.taken);

    d = Daemon();
    UpToPosInit(1, 0, 0);
    Send(supl_pos(measure_request(1, num("msBasedPref", 10))));
    ASSERT_EQ(d.instructs.size(), 1u);
    EXPECT_EQ(d.instructs[0].method, 1u);
    EXPECT_EQ(d.written.size(), 2u) << "nothing to send until the fix";
    tpsupl_Abort(d.session);

    // MS-based, SET-initiated: the last assistance closes the exchange; a SUPL POS now is out
    // of place.
    d = Daemon();
    UpToPosInit(1, 1, 1);
    Send(supl_pos(encode_rrlp(assistance_data(3,
        seq("controlHeader", "ControlHeader",
            {reference_time(1700, 3600), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
        false))));
    ASSERT_EQ(d.written.size(), 3u);
    EXPECT_EQ(component_of(rrlp_of(d.written[2])), "assistanceDataAck");
    Send("1 msSUPLEND\n");
    EXPECT_EQ(d.events.back(), "EndSession");
}

} // namespace
