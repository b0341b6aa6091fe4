// The SUPL adapter with the SUPL client library and the transport, against the test location
// server over TLS: a SET-initiated SET-assisted session whose position reaches the engine, a
// network-initiated one whose verification hash is checked, a push during a session answered on
// the running link, a server that ends the session with an unexpected message, a flood of pushes
// through the LCS socket served by one session on one connection; the messages that crossed the
// link read by tshark. Then the adapter's own rules: memory, codes, wrapper blocks.
#include "GpsHalConfig.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLcsApiProto.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalResolv.h"
#include "GpsHalSupl.h"
#include "SuplMessages.h"
#include "TpArpSupl.h"
#include "TpPeMeasReport.h"
#include "TpPeRqdAsst.h"
#include "TpRequest.h"
#include "asst_fixture.h"
#include "lcs_test_client.h"
#include "rrlp_scenario_values.h"
#include "rrlp_test_util.h"
#include "TpMem.h"
#include "TpctJob.h"
#include "shell_test_util.h"
#include "supl_job_fixture.h"
#include "supl_server_pdus.h"
#include "supl_test_server.h"
#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/hex.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

using supltest::SuplPeer;
using supltest::SuplTestServer;
using supltest::TestCertificate;
using zjx::asn1::ValueTree;

namespace {

using supltest::MessageOf;
using supltest::ServerPdu;

const char* const kResponseAssisted = "1 msSUPLRESPONSE\n2 posMethod = 0\n";
// 45 degrees south, 90 degrees east (the coded values of 2^22).
const char* const kEndWithPosition = "1 msSUPLEND\n2 position\n3 timestamp = '261219170405Z'\n"
                                     "3 positionEstimate\n4 latitudeSign = 1\n4 latitude = "
                                     "4194304\n4 longitude = 4194304\n4 uncertainty\n5 "
                                     "uncertaintySemiMajor = 20\n5 uncertaintySemiMinor = 20\n5 "
                                     "orientationMajorAxis = 0\n";
const char* const kEndPlain = "1 msSUPLEND\n";
const char* const kInitAssisted
    = "1 msSUPLINIT\n2 posMethod = 0\n2 qoP\n3 horacc = 20\n3 delay = 3\n2 sLPMode = 0\n";

std::string VerOf(const std::string& key, const std::vector<uint8_t>& message)
{
    unsigned char mac[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac,
        &n);
    return zjx::hex_encode(std::span<const uint8_t>(mac, 8), zjx::HexCase::Lower);
}

// ---------------------------------------------------------------------------------------------
// The job around the adapter: the stand-in engine keeps the requests it is handed.

// A single shot is answered at once with the fix below (the SET's own position).
class SessionEngine : public AsstRecordingEngine {
public:
    std::vector<TpRequest*> started;
    TpPeMeasReport measurements; // the answer to a measurement request
    int StartRequest(TpRequest* request) override
    {
        started.push_back(request);
        int result = FakeEngine::StartRequest(request);
        if (request->GetType() == TP_REQ_SINGLE_SHOT) {
            TpPe_FixStatus fix;
            fix.positionValid = 1;
            fix.fixType = 1;
            fix.latitude = 60.25;
            fix.longitude = 24.5;
            fix.height = 31.0;
            fix.estAccuracy = 30.0;
            fix.accuracy3 = 60.0;
            fix.utc.year = 2026;
            fix.utc.month = 12;
            fix.utc.day = 19;
            fix.utc.hour = 17;
            fix.utc.minute = 4;
            fix.utc.second = 5;
            request->ReportPosition(&fix);
            request->ReportRelease();
            TpRequest::Free(request);
        } else if (request->GetType() == TP_REQ_QUERY_RQD_ASST_DATA) {
            TpPeRqdAsst need; // nothing more is needed
            request->ReportAsstNeed(&need);
            request->ReportRelease();
            TpRequest::Free(request);
        } else if (request->GetType() == TP_REQ_MEAS_SINGLE_SHOT) {
            request->ReportMeasurement(&measurements);
            request->ReportRelease();
            TpRequest::Free(request);
        }
        return result;
    }
    int StopRequest(TpRequest* request) override
    {
        request->ReportRelease();
        TpRequest::Free(request);
        return FakeEngine::StopRequest(request);
    }
};

struct AdapterFixture : testing::Test {
    ScratchDir dir;
    SessionEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;
    std::unique_ptr<TestCertificate> cert;

    void SetUp() override
    {
        platform = OpenTestJob(dir, engine, job);
        GpsHalSuplDnsCacheInvalidate();
        cert = std::make_unique<TestCertificate>("localhost", dir / "server.pem");
        TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath, cert->path().c_str());
        TpStrCopy(platform->acSuplServer, sizeof platform->acSuplServer, "localhost");
        GpsHalLcsSuplSettings* s = GpsHalLcsApiSuplStore();
        s->tlsEnabled = 1;
        s->setId = {};
        s->setId.type = 4; // IMSI 244 05 1234567890
        const uint8_t imsi[8] = {0x42, 0x54, 0x10, 0x32, 0x54, 0x76, 0x98, 0xF0};
        memcpy(s->setId.value, imsi, sizeof imsi);
        for (int32_t& c : s->capabilities)
            c = 0;
        s->capabilities[0] = s->capabilities[1] = s->capabilities[2] = 1;
        s->capabilities[7] = 2;
        s->capabilities[9] = 1;
        TpArpSuplCreate();
        for (auto [key, value] : std::vector<std::pair<const char*, const char*>>{
                 {"arp-supl-enable", "true"}, {"SuplFixedMCC", "244"}, {"SuplFixedMNC", "5"},
                 {"SuplFixedLAC", "4660"}, {"SuplFixedCellID", "22136"}})
            TpArpSuplConfigKey(TpArpSuplGet(), key, value);
    }
    void Start() { TpArpSuplStart(TpArpSuplGet(), &engine); }
    void TearDown() override
    {
        TpArpSuplCancel(platform);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (GpsHalResolvPending() > 0 && std::chrono::steady_clock::now() < deadline)
            (void)tpgps_event_wait(platform, 20);
        tpsupl_SetCallbacks(nullptr);
        GpsHalSuplSetTransportOps(nullptr);
        GpsHalLcsApiSuplStore()->tlsEnabled = 0;
        GpsHalClose(platform);
        GpsHalClearHandlers();
        memset(job, 0, sizeof *job);
    }

    // Runs the reactor and hands the SUPL events to the adapter until done() or the deadline.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            (void)tpgps_event_wait(platform, 20);
            while (const GpsHalEvent* e = GpsHalEventTake()) {
                if (e->type == GPSHAL_EVT_SUPL || e->type == GPSHAL_EVT_ENGINE_DATA)
                    TpArpSuplEvents(TpArpSuplGet(), &engine, e);
            }
        }
        return true;
    }

    // Runs the session that start() opens against the scripted server until it has ended;
    // the adapter's console text and the PDUs the server received come back.
    testing::AssertionResult RunSession(SuplTestServer& server, const std::function<void()>& start,
        std::string& text, std::vector<std::vector<uint8_t>>& pdus)
    {
        StdoutCapture log;
        start();
        const bool ended = PumpUntil([&] { return !TpArpSuplSessionRunning(); });
        text = log.Take();
        if (!ended)
            return testing::AssertionFailure() << "the session did not end\n" << text;
        if (!server.WaitScriptDone())
            return testing::AssertionFailure() << "the server's script did not finish\n" << text;
        pdus = server.Received();
        return testing::AssertionSuccess();
    }
    // The session a SUPL INIT pushed to the platform starts.
    testing::AssertionResult RunPushedSession(SuplTestServer& server,
        const std::vector<uint8_t>& init, std::string& text,
        std::vector<std::vector<uint8_t>>& pdus)
    {
        return RunSession(
            server,
            [&] {
                GpsHalSuplPostNetworkInitiated(platform, init.data(), (int)init.size());
                PumpUntil([&] { return TpArpSuplSessionRunning(); }, 2000);
            },
            text, pdus);
    }

    void PostAssistanceRequest(uint32_t need, uint32_t accuracy)
    {
        static GpsHalSuplEvent record;
        record = {};
        record.kind = GPSHAL_SUPL_EV_ASSISTANCE;
        record.need = need;
        record.accuracyM = accuracy;
        GpsHalEvent e = {GPSHAL_EVT_SUPL, &record, GPSHAL_SUPL_EVENT_SIZE};
        TpArpSuplEvents(TpArpSuplGet(), &engine, &e);
    }
};

// tshark's ULP fields of every PDU, one map per PDU.
std::vector<std::map<std::string, std::string>> Tshark(const ScratchDir& dir,
    const std::vector<std::vector<uint8_t>>& pdus, const std::vector<std::string>& fields)
{
    std::string tshark = zjx::testing::find_tool("tshark");
    std::string file = dir / "link.pcap";
    std::string capture;
    {
        // Raw IPv4 packets from the server's port 7275, one stream per PDU.
        auto put32 = [&](uint32_t v) { capture.append(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { capture.append(reinterpret_cast<const char*>(&v), 2); };
        put32(0xa1b2c3d4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(101);
        for (size_t i = 0; i < pdus.size(); ++i) {
            std::vector<uint8_t> p(40, 0);
            size_t total = p.size() + pdus[i].size();
            p[0] = 0x45;
            p[2] = (uint8_t)(total >> 8);
            p[3] = (uint8_t)total;
            p[8] = 64;
            p[9] = 6;
            p[12] = p[16] = 127;
            p[15] = p[19] = 1;
            uint32_t sum = 0;
            for (int k = 0; k < 20; k += 2)
                sum += (p[k] << 8) | p[k + 1];
            while (sum >> 16)
                sum = (sum & 0xffff) + (sum >> 16);
            p[10] = (uint8_t)(~sum >> 8);
            p[11] = (uint8_t)~sum;
            uint16_t dport = (uint16_t)(40000 + i);
            p[20] = 7275 >> 8;
            p[21] = 7275 & 0xFF;
            p[22] = (uint8_t)(dport >> 8);
            p[23] = (uint8_t)dport;
            p[27] = 1;
            p[32] = 0x50;
            p[33] = 0x18;
            p[34] = 0xff;
            p.insert(p.end(), pdus[i].begin(), pdus[i].end());
            put32((uint32_t)i);
            put32(0);
            put32((uint32_t)p.size());
            put32((uint32_t)p.size());
            capture.append(reinterpret_cast<const char*>(p.data()), p.size());
        }
    }
    WriteFile(file, capture);
    std::string command
        = tshark + " -n -r " + file + " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& f : fields)
        command += " -e " + f;
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> row;
        std::istringstream cols(line);
        size_t k = 0;
        for (std::string col; std::getline(cols, col, '\t') && k < fields.size(); ++k)
            row[fields[k]] = col;
        rows.push_back(row);
    }
    return rows;
}

TEST_F(AdapterFixture, SetInitiatedSessionOverTlsBringsTheServersPositionToTheEngine)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    Start();
    SuplTestServer server(cert.get(), [](SuplPeer& peer) {
        std::vector<uint8_t> start, posInit;
        if (!peer.ReadPdu(start))
            return;
        peer.Send(ServerPdu(kResponseAssisted, &start));
        if (!peer.ReadPdu(posInit))
            return;
        peer.Send(ServerPdu(kEndWithPosition, &start));
        peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    std::string text;
    std::vector<std::vector<uint8_t>> pdus;
    ASSERT_TRUE(RunSession(
        server,
        [&] {
            PostAssistanceRequest(0x1F, 50);
            ASSERT_TRUE(TpArpSuplSessionRunning());
        },
        text, pdus));
    ASSERT_EQ(pdus.size(), 2u) << text;
    EXPECT_EQ(MessageOf(pdus[0]), "msSUPLSTART");
    EXPECT_EQ(MessageOf(pdus[1]), "msSUPLPOSINIT");

    // The position of the SUPL END, handed to the engine as an outside fix.
    ASSERT_EQ(engine.fixes, 1) << text;
    EXPECT_NEAR(engine.lastFix.latitude, -45.0, 1e-6);
    EXPECT_NEAR(engine.lastFix.longitude, 90.0, 1e-5);
    EXPECT_NEAR(engine.lastFix.estAccuracy, 10.0 * (std::pow(1.1, 20) - 1.0), 1e-6);
    EXPECT_EQ(engine.lastFix.utc.year, 2026);
    EXPECT_EQ(engine.lastFix.utc.second, 5);

    // What crossed the link, read by tshark: the IMSI, the fixed cell, the QoP of the engine's
    // 50 m and, for a SET-assisted session, acquisition assistance and time but no location.
    auto rows = Tshark(dir, pdus,
        {"ulp.message", "ulp.imsi", "ulp.refMCC", "ulp.refLAC", "ulp.refCI", "ulp.horacc",
            "ulp.acquisitionAssistanceRequested", "ulp.referenceTimeRequested",
            "ulp.referenceLocationRequested", "_ws.malformed"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["ulp.message"], "1");
    EXPECT_EQ(rows[0]["ulp.imsi"], "42541032547698f0");
    EXPECT_EQ(rows[0]["ulp.refMCC"], "244");
    EXPECT_EQ(rows[0]["ulp.refLAC"], "4660");
    EXPECT_EQ(rows[0]["ulp.refCI"], "22136");
    EXPECT_EQ(rows[0]["ulp.horacc"], std::to_string(TpArpSuplUncertaintyCode(50)));
    EXPECT_EQ(rows[1]["ulp.message"], "3");
    EXPECT_EQ(rows[1]["ulp.acquisitionAssistanceRequested"], "1");
    EXPECT_EQ(rows[1]["ulp.referenceTimeRequested"], "1");
    EXPECT_EQ(rows[1]["ulp.referenceLocationRequested"], "0");
    for (auto& row : rows)
        EXPECT_EQ(row["_ws.malformed"], "");
    // No identity in the clear: the IMSI's digits never reach the log.
    EXPECT_EQ(text.find("42541032547698"), std::string::npos);
    EXPECT_EQ(text.find("2445"), std::string::npos);
}

TEST_F(AdapterFixture, NetworkInitiatedSessionCarriesTheHashOfItsInitKeyedWithTheServerName)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    Start();
    const std::vector<uint8_t> init = ServerPdu(kInitAssisted, nullptr);
    const std::vector<uint8_t> second = ServerPdu(kInitAssisted, nullptr);
    SuplTestServer server(cert.get(), [&](SuplPeer& peer) {
        std::vector<uint8_t> posInit, answer;
        if (!peer.ReadPdu(posInit))
            return;
        // A second push while this session runs is answered on this link.
        GpsHalSuplPostNetworkInitiated(platform, second.data(), (int)second.size());
        if (!peer.ReadPdu(answer))
            return;
        peer.Send(ServerPdu(kEndPlain, &posInit));
        peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    std::string text;
    std::vector<std::vector<uint8_t>> pdus;
    ASSERT_TRUE(RunPushedSession(server, init, text, pdus));
    ASSERT_EQ(pdus.size(), 2u) << text;
    auto rows = Tshark(dir, pdus, {"ulp.message", "ulp.ver", "ulp.statusCode", "_ws.malformed"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["ulp.message"], "3") << "SUPL POS INIT";
    EXPECT_EQ(rows[0]["ulp.ver"], VerOf("localhost", init));
    EXPECT_EQ(rows[1]["ulp.message"], "5") << "the second push refused with a SUPL END";
    EXPECT_EQ(rows[1]["ulp.ver"], VerOf("localhost", second));
    EXPECT_NE(text.find("SUPL: (OnNetworkInitiated): Key=(localhost)"), std::string::npos);
}

TEST_F(AdapterFixture, ServerAnsweringWithAnUnexpectedMessageEndsTheSessionAndTheAdapterServesOn)
{
    Start();
    int round = 0;
    SuplTestServer server(cert.get(), [&](SuplPeer& peer) {
        std::vector<uint8_t> start, end;
        if (!peer.ReadPdu(start))
            return;
        if (round++ == 0)
            peer.Send(ServerPdu(kInitAssisted, &start)); // a SUPL INIT where a RESPONSE belongs
        else
            peer.Send(std::vector<uint8_t>(40, 0xEE)); // garbage
        if (peer.ReadPdu(end))
            peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    for (int i = 0; i < 2; ++i) {
        PostAssistanceRequest(0x1F, 50);
        ASSERT_TRUE(TpArpSuplSessionRunning());
        ASSERT_TRUE(PumpUntil([&] { return !TpArpSuplSessionRunning(); })) << "round " << i;
        ASSERT_TRUE(server.WaitScriptDone());
    }
    auto pdus = server.Received();
    ASSERT_EQ(pdus.size(), 4u);
    EXPECT_EQ(MessageOf(pdus[1]), "msSUPLEND");
    EXPECT_EQ(MessageOf(pdus[3]), "msSUPLEND");
    EXPECT_EQ(engine.fixes, 0);
}

TEST_F(AdapterFixture, SetBasedSessionBringsTheServersRrlpAssistanceIntoTheEngine)
{
    asst_test::Scenario scenario;
    ASSERT_TRUE(scenario.Make("--duration 4 --seed 21"));
    const navscen::Scenario& d = scenario.Data();
    ASSERT_GE(d.ephs.size(), 8u);
    const navscen::Epoch& e0 = d.epochs.front();
    supl_test::Geodetic truth = supl_test::geodetic_of(d.rx.front().pos);
    std::vector<supl_test::Val> model;
    for (size_t i = 0; i < d.ephs.size() && i < 8; ++i)
        model.push_back(supl_test::nav_model_element(d.ephs[i]));
    using supl_test::num;
    using supl_test::seq;
    supl_test::Val header = seq("controlHeader", "ControlHeader",
        {supl_test::reference_time(e0.week, e0.tow),
            seq("refLocation", "RefLocation",
                {supl_test::octets("threeDLocation",
                    supl_test::hex_of(supl_test::shape9(truth, 10, 8, 30, 5, 68)))}),
            std::nullopt,
            seq("navigationModel", "NavigationModel", {supl_test::list("navModelList", model)}),
            std::nullopt, std::nullopt, std::nullopt, supl_test::acquisition(e0, 16),
            std::nullopt});
    const std::string payload
        = supl_test::hex_of(supl_test::encode_rrlp(supl_test::assistance_data(1, header, false)));
    Start();
    SuplTestServer server(cert.get(), [&](SuplPeer& peer) {
        std::vector<uint8_t> start, posInit, ack;
        if (!peer.ReadPdu(start))
            return;
        peer.Send(ServerPdu("1 msSUPLRESPONSE\n2 posMethod = 1\n", &start));
        if (!peer.ReadPdu(posInit))
            return;
        peer.Send(
            ServerPdu("1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + payload + "]\n", &start));
        if (!peer.ReadPdu(ack))
            return;
        peer.Send(ServerPdu(kEndPlain, &start));
        peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    std::string text;
    std::vector<std::vector<uint8_t>> pdus;
    ASSERT_TRUE(RunSession(
        server, [&] { PostAssistanceRequest(0x1F, 50); }, text, pdus));
    ASSERT_EQ(pdus.size(), 3u) << text;
    EXPECT_EQ(MessageOf(pdus[2]), "msSUPLPOS") << "the assistance acknowledged";

    // Reference time and location against the scenario's first epoch and receiver.
    ASSERT_EQ(engine.times.size(), 1u) << text;
    EXPECT_NEAR(engine.times[0].towMs / 1000.0, e0.tow, 0.04);
    EXPECT_EQ(engine.times[0].week, e0.week % 1024);
    ASSERT_EQ(engine.positions.size(), 1u);
    EXPECT_NEAR(engine.positions[0].latitude, truth.lat, 2e-5);
    EXPECT_NEAR(engine.positions[0].longitude, truth.lon, 4e-5);
    EXPECT_NEAR(engine.positions[0].altitude, truth.height, 1.0);
    EXPECT_NEAR(engine.positions[0].horizontalUnc, 10.0 * (std::pow(1.1, 10) - 1.0), 1e-6);
    // The navigation model: the scenario's own ephemeris records, word for word.
    ASSERT_EQ(engine.ephemerides.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) {
        SCOPED_TRACE("satellite " + std::to_string(d.ephs[i].prn));
        for (int w = 3; w < TpAsstEph::kWords; ++w)
            EXPECT_EQ(engine.ephemerides[i].words[w], d.ephs[i].words[(size_t)w]) << "word " << w;
        EXPECT_EQ(engine.ephemerides[i].words[0], d.ephs[i].words[0]);
    }
    // Acquisition assistance: at most 14 satellites reach the engine.
    ASSERT_EQ(engine.acquisitions.size(), 1u);
    EXPECT_EQ(engine.acquisitions[0].count, (int)std::min<size_t>(14, e0.sats.size()));
    EXPECT_EQ(engine.acquisitions[0].sats[0].satellite,
        e0.sats[0].prn - 1); // 0-based, as the records hold it
    EXPECT_EQ(engine.acquisitions[0].sats[0].codePhaseWindow, 15);
}

TEST_F(AdapterFixture, MeasurePositionRequestIsAnsweredWithTheEnginesMeasurements)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    TpPeMeasReport& m = engine.measurements;
    m.towMs = 345678000;
    m.count = 4;
    const uint32_t sats[4][5] = {// satellite index, C/N0, Doppler, whole and fractional chips
        {3, 41, 1234, 100, 512}, {8, 35, 65536 - 2000, 1022, 0}, {15, 44, 77, 0, 1023},
        {26, 30, 3000, 511, 1}};
    for (int i = 0; i < 4; ++i) {
        m.entries[i].svIndex = sats[i][0];
        m.entries[i].cn0 = sats[i][1];
        m.entries[i].doppler = (int16_t)sats[i][2];
        m.entries[i].wholeChips = sats[i][3];
        m.entries[i].fracChips = sats[i][4];
        m.entries[i].multipath = (uint32_t)(i & 3);
        m.entries[i].rmsIndex = (uint32_t)(10 + i);
    }
    using supl_test::enumerated;
    using supl_test::num;
    using supl_test::seq;
    const std::string request = supl_test::hex_of(supl_test::encode_rrlp(supl_test::rrlp_pdu(2,
        seq("msrPositionReq", "MsrPosition-Req",
            {seq("positionInstruct", "PositionInstruct",
                 {supl_test::choice("methodType", seq("msAssisted", "AccuracyOpt", {std::nullopt})),
                     enumerated("positionMethod", 0, "eotd"), num("measureResponseTime", 4),
                     enumerated("useMultipleSets", 1, "oneSet"), std::nullopt}),
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt}))));
    Start();
    const std::vector<uint8_t> init = ServerPdu(kInitAssisted, nullptr);
    SuplTestServer server(cert.get(), [&](SuplPeer& peer) {
        std::vector<uint8_t> posInit, answer;
        if (!peer.ReadPdu(posInit))
            return;
        peer.Send(
            ServerPdu("1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + request + "]\n", &posInit));
        if (!peer.ReadPdu(answer))
            return;
        peer.Send(ServerPdu(kEndPlain, &posInit));
        peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    std::string text;
    std::vector<std::vector<uint8_t>> pdus;
    ASSERT_TRUE(RunPushedSession(server, init, text, pdus));
    ASSERT_EQ(pdus.size(), 2u) << text;
    auto rows = Tshark(dir, {pdus[1]},
        {"ulp.message", "rrlp.satelliteID", "rrlp.cNo", "rrlp.doppler", "rrlp.wholeChips",
            "rrlp.fracChips", "rrlp.pseuRangeRMSErr", "rrlp.gpsTOW", "_ws.malformed"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["ulp.message"], "4") << "SUPL POS";
    EXPECT_EQ(rows[0]["rrlp.satelliteID"], "3,8,15,26")
        << "RRLP's satellite id is the PRN less one: the engine's index as it stands";
    EXPECT_EQ(rows[0]["rrlp.cNo"], "41,35,44,30");
    EXPECT_EQ(rows[0]["rrlp.doppler"], "1234,-2000,77,3000");
    EXPECT_EQ(rows[0]["rrlp.wholeChips"], "100,1022,0,511");
    EXPECT_EQ(rows[0]["rrlp.fracChips"], "512,0,1023,1");
    EXPECT_EQ(rows[0]["rrlp.pseuRangeRMSErr"], "10,11,12,13");
    EXPECT_EQ(rows[0]["rrlp.gpsTOW"], std::to_string(345678000 % 14400000)) << "modulo four hours";
    EXPECT_EQ(rows[0]["_ws.malformed"], "");
}

TEST_F(AdapterFixture, ServerThatStallsTheHandshakeIsEndedByTheConnectionTimer)
{
    Start();
    // A listener that never accepts: TCP completes in the kernel, the TLS handshake never does.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 1), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    platform->SuplPort = ntohs(address.sin_port);
    PostAssistanceRequest(0x1F, 50);
    ASSERT_TRUE(TpArpSuplSessionRunning());
    GpsHalTimer& timer = TpArpSuplGet()->connectionTimer;
    ASSERT_TRUE(timer.armed);
    ASSERT_NE(timer.request, nullptr);
    EXPECT_EQ(timer.request->words[0], 20000) << "the connection time-out";
    // Every pass of the reactor returns while the handshake waits.
    EXPECT_FALSE(PumpUntil([&] { return !TpArpSuplSessionRunning(); }, 300));
    // The engine's timer request expires: the session ends and the link is closed.
    TpRequest* request = timer.request->request;
    ASSERT_NE(request, nullptr);
    request->ReportTimer();
    request->ReportRelease();
    TpRequest::Free(request);
    EXPECT_TRUE(PumpUntil([&] { return !TpArpSuplSessionRunning(); }, 1000));
    for (const GpsHalSuplConn& conn : platform->supl)
        EXPECT_EQ(conn.fd, -1);
    close(silent);
}

// A flood of network-initiated pushes through the LCS socket, as the platform delivers them,
// while the first one's session runs: one session and one TLS connection at a time, every
// other push answered on the running link once it is up (dropped before), none turned into a
// connection of its own. 2000 pushes, bounded at 10 s (well under 1 s under ASan); the server
// holds the session until the last push has reached the adapter.
TEST_F(AdapterFixture, FloodOfPushesIsServedByOneSessionOnOneConnection)
{
    constexpr int kPushes = 2000;
    constexpr auto kBound = std::chrono::seconds(10);
    const std::string socketPath = dir / "lcs.sock";
    unsetenv("ANDROID_SOCKET_gps");
    ASSERT_EQ(GpsHalLcsApiConfigKey(platform, "lcsApiSockName", socketPath.c_str()), 1);
    ASSERT_EQ(GpsHalLcsApiStart(platform), 0);
    struct LcsStop {
        GpsHalConfig* platform;
        ~LcsStop() { GpsHalLcsApiStop(platform); }
    } lcsStop{platform};
    Start();
    std::atomic<bool> floodDone{false};
    SuplTestServer server(cert.get(), [&](SuplPeer& peer) {
        std::vector<uint8_t> posInit, answer;
        if (!peer.ReadPdu(posInit))
            return;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!floodDone && !peer.Gone() && std::chrono::steady_clock::now() < deadline)
            (void)peer.ReadPdu(answer, 20);  // the pushes' answers, kept in received
        while (peer.ReadPdu(answer, 50)) { } // the last ones on their way
        peer.Send(ServerPdu(kEndPlain, &posInit));
        peer.WaitClosed();
    });
    platform->SuplPort = server.port();
    lcstest::Client client(socketPath);
    ASSERT_GE(client.fd, 0);
    ASSERT_EQ(fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK), 0);
    const std::vector<uint8_t> init = ServerPdu(kInitAssisted, nullptr);
    const lcstest::Bytes push
        = lcstest::Msg(SUPLAPI_REQUESTNI).Data(init.data(), (uint32_t)init.size()).bytes;

    // The client writes while the socket takes more; the reactor reads one message a pass and
    // the job hands the events on. Open links and records with a session are counted after
    // every event.
    StdoutCapture log;
    const auto start = std::chrono::steady_clock::now();
    int sent = 0, delivered = 0, mostLinks = 0, mostSessions = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < kBound) {
        while (sent < kPushes && write(client.fd, push.data(), push.size()) == (ssize_t)push.size())
            ++sent;
        (void)tpgps_event_wait(platform, 5);
        while (const GpsHalEvent* e = GpsHalEventTake()) {
            if (e->type == GPSHAL_EVT_LCS)
                GpsHalLcsApiDispatch(platform, &engine, e);
            if (e->type == GPSHAL_EVT_SUPL
                && static_cast<const GpsHalSuplEvent*>(e->data)->kind
                    == GPSHAL_SUPL_EV_NETWORK_INITIATED)
                ++delivered;
            if (e->type == GPSHAL_EVT_SUPL || e->type == GPSHAL_EVT_ENGINE_DATA)
                TpArpSuplEvents(TpArpSuplGet(), &engine, e);
            int links = 0, sessions = 0;
            for (const GpsHalSuplConn& conn : platform->supl) {
                links += conn.fd >= 0 ? 1 : 0;
                sessions += conn.owner != nullptr ? 1 : 0;
            }
            mostLinks = std::max(mostLinks, links);
            mostSessions = std::max(mostSessions, sessions);
        }
        uint8_t scratch[4096];
        while (read(client.fd, scratch, sizeof scratch) > 0) { } // the daemon's events to the HAL
        if (delivered == kPushes)
            floodDone = true;
        ended = floodDone && !TpArpSuplSessionRunning() && server.WaitScriptDone(0);
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = log.Take();
    const std::string tail = text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    ASSERT_EQ(delivered, kPushes) << "pushes lost on the way to the adapter\n" << tail;
    ASSERT_TRUE(ended) << "the flood did not end within " << kBound.count() << " s\n" << tail;
    EXPECT_EQ(server.connections(), 1) << "TLS connections for one session\n" << tail;
    EXPECT_FALSE(server.handshakeFailed());
    EXPECT_LE(mostLinks, 1);
    EXPECT_LE(mostSessions, 1);
    auto pdus = server.Received();
    ASSERT_GE(pdus.size(), 2u) << tail;
    EXPECT_EQ(MessageOf(pdus[0]), "msSUPLPOSINIT") << "the session's own first message";
    size_t ends = 0;
    for (size_t i = 1; i < pdus.size(); ++i)
        ends += MessageOf(pdus[i]) == "msSUPLEND" ? 1 : 0;
    EXPECT_EQ(ends, pdus.size() - 1) << "every other PDU answers a push";
    printf("%d pushes in %.2f s: %d TLS connection(s), %zu answered on the running link\n", kPushes,
        seconds, server.connections(), ends);
}

// ---------------------------------------------------------------------------------------------
// The adapter's own rules.

TEST(SuplAdapterCodes, UncertaintyCodesBothWays)
{
    EXPECT_EQ((int)TpArpSuplUncertaintyMetres(20), 57); // a QoP code 20 asks for 57 m
    EXPECT_EQ(TpArpSuplUncertaintyCode(0), 0);
    EXPECT_EQ(TpArpSuplUncertaintyCode(10000), 72);
    EXPECT_EQ(TpArpSuplUncertaintyCode(1.9e6), 127);
    EXPECT_EQ(TpArpSuplUncertaintyCode(1e9), 127);
    // The code is the nearest step of the standard's r = 10 x (1.1^K - 1).
    for (int k : {1, 5, 20, 60, 100})
        EXPECT_EQ(TpArpSuplUncertaintyCode(TpArpSuplUncertaintyMetres(k)), k);
    for (int k : {1, 10, 50, 100})
        EXPECT_EQ(TpArpSuplAltitudeCode(45.0 * (std::pow(1.025, k) - 1.0)), k);
}

TEST(SuplAdapterPush, InitMessageIsFoundAfterTheRestartMarkerOrInWrapperBlocks)
{
    const std::vector<uint8_t> message = {0x00, 0x06, 0x01, 0x00, 0x00, 0x55};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
        int offset;
        bool restart;
    };
    std::vector<uint8_t> block(14, 0x00); // a block: three zero bytes, its length, header bytes
    block.insert(block.end(), message.begin(), message.end());
    block[3] = (uint8_t)block.size();
    std::vector<uint8_t> noMessage(18, 0x00);
    noMessage[3] = 18;
    std::vector<uint8_t> two = noMessage;
    two.insert(two.end(), block.begin(), block.end());
    std::vector<uint8_t> marker = {1, 2, 3, 4, 5};
    marker.insert(marker.end(), message.begin(), message.end());
    std::vector<uint8_t> zero = {0, 0, 0, 0, 9, 9, 9};
    std::vector<Case> cases = {
        {"plain", message, true, 0, false},
        {"restart", marker, true, 5, true},
        {"block", block, true, 14, false},
        {"second block", two, true, 18 + 14, false},
        {"no message", noMessage, false, 0, false},
        {"zero-length block", zero, false, 0, false},
    };
    for (const Case& c : cases) {
        int offset = -1, length = -1;
        bool restart = false;
        bool found = TpArpSuplFindInitMessage(
            c.bytes.data(), (int)c.bytes.size(), &offset, &length, &restart);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(restart, c.restart) << c.name;
        if (c.found && found) {
            EXPECT_EQ(offset, c.offset) << c.name;
            EXPECT_EQ(
                std::vector<uint8_t>(c.bytes.begin() + offset, c.bytes.begin() + offset + length),
                message)
                << c.name;
        }
    }
}

TEST_F(AdapterFixture, SessionMemoryIsGivenOnceAndNeverAboveItsSize)
{
    Start();
    TpSuplSession* first = tpsupl_Create();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(TpArpSuplSessionRunning());
    StdoutCapture log;
    EXPECT_EQ(tpsupl_Create(), nullptr) << "one session at a time";
    EXPECT_NE(log.Take().find("Need more memory for SUPL session"), std::string::npos);
    tpsupl_Abort(first);
    EXPECT_FALSE(TpArpSuplSessionRunning());
}

TEST(SuplAdapterRti, ConfigIsSplitIntoHostPortAndPath)
{
    struct Case {
        const char* config;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"status.example:8080/rti/rtistatus.dat", "status.example", 8080, "/rti/rtistatus.dat"},
        {"status.example/rtistatus.dat", "status.example", 80, "/rtistatus.dat"},
        {"127.0.0.1:/x", "127.0.0.1", 80, "/x"},
    };
    for (const Case& c : cases) {
        char host[256], path[256];
        int port = 0;
        EXPECT_TRUE(TpArpSuplRtiSplit(c.config, host, sizeof host, &port, path, sizeof path));
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(path, c.path);
    }
}

} // namespace
