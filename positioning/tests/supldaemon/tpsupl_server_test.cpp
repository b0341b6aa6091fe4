// The demo's SUPL location server (sim/tpsupl_server) as a process, driven over loopback TLS as
// the daemon drives it: its certificate holds for "localhost" against the PEM it wrote; a SUPL
// START is answered with a SET-based SUPL RESPONSE, the SUPL POS INIT with RRLP assistance
// whose reference time is the chip's clock (started by the revision request the test writes
// into the chip's record), whose navigation model holds exactly the satellites the simulator
// puts above 5 degrees then and whose reference location is the scenario's receiver, and the
// acknowledgement with a SUPL END; tshark reads every PDU the server sent with the fields
// meant. A client that sends no SUPL START is let go, and the next one is served. The usage
// says what each file is; a file that is not the chip's record is refused with status 1,
// whether it is there at the start or written later, and the record is taken as the chip
// writes it (a first line in pieces, a chip starting anew over an old record).
#include "rrlp_test_util.h"
#include "supl_capture.h"
#include "supl_server_pdus.h"
#include "tpchip_model.h"

#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The server as a process on the default sky, its chip record and certificate in the folder.
struct Server {
    zjx::testing::ScratchDir dir{"tpsupl-server"};
    TpChipScenario scenario;
    std::string scenarioText;
    sim_process process{};
    bool running = false;
    uint16_t port = 0;

    // The default sky as the scenario, in the folder as "sky.scn".
    void WriteSky()
    {
        sim_process_options sky;
        sky.argv = {Env("TPCHIP_SIM"), "--print-default-sky"};
        sim_process printer;
        ASSERT_EQ(sim_process_start(sky, &printer), 0) << "TPCHIP_SIM names tpchip_sim";
        sim_process_output text;
        ASSERT_EQ(sim_process_finish(&printer, 10000, &text), 0);
        std::string error;
        ASSERT_TRUE(TpChipReadScenario(text.standard_output, &scenario, &error)) << error;
        scenarioText = text.standard_output;
        dir.write("sky.scn", scenarioText);
    }
    // The server on the sky with `packets` as the chip's record.
    void Launch(const std::string& packets)
    {
        sim_process_options options;
        options.argv = {Env("TPSUPL_SERVER"), "--scenario", dir.file("sky.scn"), "--packets",
            packets, "--cert", dir.file("server.pem"), "--port-file", dir.file("port")};
        ASSERT_EQ(sim_process_start(options, &process), 0) << "TPSUPL_SERVER names tpsupl_server";
        running = true;
    }
    // Listening, on an empty record (a chip not started yet) unless `packets` is absent.
    void Start(bool packets = true)
    {
        ASSERT_NO_FATAL_FAILURE(WriteSky());
        if (packets)
            dir.write("packets", "");
        ASSERT_NO_FATAL_FAILURE(Launch(dir.file("packets")));
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return ReadFile(dir.file("port")).find('\n') != std::string::npos; },
            std::chrono::seconds(5)))
            << "no port file";
        port = static_cast<uint16_t>(std::stoi(ReadFile(dir.file("port"))));
    }
    // The daemon's first revision request in the chip's record: the chip's clock starts.
    void StartChip() { Append("rx request addr=0x40 id=0 words=0 []\n"); }
    void Append(const std::string& text)
    {
        std::ofstream(dir.file("packets"), std::ios::app) << text;
    }
    // The server's own end (10 s at most): its exit code.
    int Finish(sim_process_output* output)
    {
        running = false;
        return sim_process_finish(&process, 10000, output);
    }
    ~Server()
    {
        if (!running)
            return;
        kill(process.pid, SIGTERM);
        sim_process_output output;
        EXPECT_EQ(sim_process_finish(&process, 10000, &output), 0) << output.standard_error;
    }
};

// A TLS client that trusts only the server's PEM and checks the name "localhost".
struct TlsClient {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    std::vector<std::vector<uint8_t>> sent, received;

    bool Connect(uint16_t port, const std::string& pem)
    {
        ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr || SSL_CTX_load_verify_locations(ctx, pem.c_str(), nullptr) != 1)
            return false;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval bound{5, 0}; // every read and write ends within 5 s
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "localhost");
        return SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    }
    bool Send(const std::vector<uint8_t>& pdu)
    {
        sent.push_back(pdu);
        return SSL_write(ssl, pdu.data(), static_cast<int>(pdu.size()))
            == static_cast<int>(pdu.size());
    }
    bool ReadAll(uint8_t* out, size_t n)
    {
        for (size_t got = 0; got < n;) {
            const int r = SSL_read(ssl, out + got, static_cast<int>(n - got));
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // One PDU (its 16-bit length first); empty on a close, an error or the bound.
    std::vector<uint8_t> Read()
    {
        uint8_t head[2];
        if (!ReadAll(head, 2))
            return {};
        std::vector<uint8_t> pdu(head, head + 2);
        pdu.resize(static_cast<size_t>(head[0] << 8 | head[1]));
        if (pdu.size() < 2 || !ReadAll(pdu.data() + 2, pdu.size() - 2))
            return {};
        received.push_back(pdu);
        return pdu;
    }
    ~TlsClient()
    {
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            close(fd);
        SSL_CTX_free(ctx);
    }
};

// A SET's PDU: session id 5 with an MSISDN, the message given as value text.
std::vector<uint8_t> SetPdu(const std::string& message)
{
    zjx::asn1::ValueTree tree(20000);
    const int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, pdu,
        "1 length = 0\n1 version\n2 maj = 1\n2 min = 0\n2 servind = 0\n1 sessionID\n"
        "2 setSessionID\n3 sessionId = 5\n3 setId\n4 msisdn = [9153214365870000]\n1 message\n"
            + message,
        &error))
        << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncodeUlpPdu(tree, pdu, out, &error)) << error;
    return out;
}

const char* const kCapabilities
    = "3 sETCapabilities\n4 posTechnology\n5 agpsSETassisted = 1\n5 agpsSETBased = 1\n"
      "5 autonomousGPS = 1\n5 aFLT = 0\n5 eCID = 0\n5 eOTD = 0\n5 oTDOA = 0\n"
      "4 prefMethod = 2\n4 posProtocol\n5 tia801 = 0\n5 rrlp = 1\n5 rrc = 0\n";
const char* const kCell = "3 locationId\n4 cellInfo\n5 gsmCell\n6 refMCC = 244\n6 refMNC = 5\n"
                          "6 refLAC = 4660\n6 refCI = 22136\n4 status = 1\n";

std::string SuplStart() { return std::string("2 msSUPLSTART\n") + kCapabilities + kCell; }
std::string SuplPosInit()
{
    return std::string("2 msSUPLPOSINIT\n") + kCapabilities
        + "3 requestedAssistData\n4 almanacRequested = 0\n4 utcModelRequested = 0\n"
          "4 ionosphericModelRequested = 0\n4 dgpsCorrectionsRequested = 0\n"
          "4 referenceLocationRequested = 1\n4 referenceTimeRequested = 1\n"
          "4 acquisitionAssistanceRequested = 1\n4 realTimeIntegrityRequested = 0\n"
          "4 navigationModelRequested = 1\n"
        + kCell;
}

long long At(const zjx::asn1::ValueTree& tree, int node, const char* path)
{
    return supl_test::at(tree, node, path);
}

TEST(TpSuplServer, AnswersASetInitiatedSessionWithTheSimulatedSkysAssistance)
{
    ZJX_REQUIRE_TOOL(tshark, "tshark", "tshark");
    Server server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const auto chipStart = Clock::now();
    server.StartChip();
    TlsClient set;
    ASSERT_TRUE(set.Connect(server.port, server.dir.file("server.pem")))
        << "the server's certificate does not hold for localhost";

    ASSERT_TRUE(set.Send(SetPdu(SuplStart())));
    const std::vector<uint8_t> response = set.Read();
    ASSERT_EQ(supltest::MessageOf(response), "msSUPLRESPONSE");
    zjx::asn1::ValueTree tree(20000);
    int root = supltest::Decode(response, tree);
    EXPECT_EQ(At(tree, root, "message.msSUPLRESPONSE.posMethod"), 1); // SET-based
    EXPECT_EQ(At(tree, root, "sessionID.setSessionID.sessionId"), 5);

    const double sentS = std::chrono::duration<double>(Clock::now() - chipStart).count();
    ASSERT_TRUE(set.Send(SetPdu(SuplPosInit())));
    const std::vector<uint8_t> pos = set.Read();
    const double readS = std::chrono::duration<double>(Clock::now() - chipStart).count();
    ASSERT_EQ(supltest::MessageOf(pos), "msSUPLPOS");
    zjx::asn1::ValueTree ulp(20000);
    root = supltest::Decode(pos, ulp);
    const int payload = ulp.find(root, "message.msSUPLPOS.posPayLoad.rrlpPayload");
    ASSERT_GE(payload, 0);
    const std::string& bytes = ulp.at(payload).bytes;
    zjx::asn1::ValueTree rrlp(20000);
    const int r = supl_test::decode_rrlp(std::vector<uint8_t>(bytes.begin(), bytes.end()), rrlp);
    const int header = rrlp.find(r, "component.assistanceData.gps-AssistData.controlHeader");
    ASSERT_GE(header, 0) << rrlp.print(r);

    // The reference time: the chip's time when the answer was made, on its 80-ms step.
    const double tow = At(rrlp, header, "referenceTime.gpsTime.gpsTOW23b") * 0.08;
    EXPECT_EQ(At(rrlp, header, "referenceTime.gpsTime.gpsWeek"), server.scenario.gpsWeek % 1024);
    // (The server sees the record grow a few milliseconds after the test wrote it.)
    EXPECT_GE(tow, server.scenario.gpsTowS + sentS - 0.05);
    EXPECT_LE(tow, server.scenario.gpsTowS + readS + 0.081);

    // The navigation model: the satellites the simulator has above 5 degrees then.
    const TpChipModel chip(server.scenario);
    std::set<int> above, modelled;
    for (const TpChipScenario::Orbit& o : server.scenario.orbits) {
        const TpChipSatTruth t = chip.Truth(o.prn, tow);
        if (t.visible && t.elevationDeg > 5.0)
            above.insert(o.prn);
    }
    std::string ids;
    const int list = rrlp.find(header, "navigationModel.navModelList");
    ASSERT_GE(list, 0);
    for (int e = rrlp.first_child(list); e >= 0; e = rrlp.next_sibling(e)) {
        modelled.insert(static_cast<int>(At(rrlp, e, "satelliteID")) + 1);
        ids += (ids.empty() ? "" : ",") + std::to_string(At(rrlp, e, "satelliteID"));
    }
    EXPECT_EQ(modelled, above);
    EXPECT_GE(modelled.size(), 4u);

    // The reference location: the receiver, in the shape's steps (about a metre).
    const int shape = rrlp.find(header, "refLocation.threeDLocation");
    ASSERT_GE(shape, 0);
    const std::string& s = rrlp.at(shape).bytes;
    ASSERT_EQ(s.size(), 14u);
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    EXPECT_EQ(u(0) >> 4, 9u); // ellipsoid point with altitude and uncertainty ellipsoid
    const double lat = ((u(1) & 0x7F) << 16 | u(2) << 8 | u(3)) * 90.0 / 8388608.0;
    int32_t lon24 = static_cast<int32_t>(u(4) << 16 | u(5) << 8 | u(6));
    if (lon24 & 0x800000)
        lon24 -= 0x1000000;
    EXPECT_NEAR(lat, server.scenario.latDeg, 2e-5);
    EXPECT_NEAR(lon24 * 360.0 / 16777216.0, server.scenario.lonDeg, 4e-5);
    EXPECT_EQ(static_cast<double>(u(7) << 8 | u(8)), server.scenario.altM);

    // An acknowledgement (an RRLP PDU, reference 3) ends the session.
    ASSERT_TRUE(set.Send(
        SetPdu(std::string("2 msSUPLPOS\n3 posPayLoad\n4 rrlpPayload = [") + "66" + "]\n")));
    EXPECT_EQ(supltest::MessageOf(set.Read()), "msSUPLEND");

    ASSERT_EQ(set.received.size(), 3u);
    supl_test::expect_tshark_fields(tshark, set.received,
        {{{"ulp.message", "2"}}, {{"ulp.message", "4"}, {"rrlp.satelliteID", ids}},
            {{"ulp.message", "5"}}});
}

TEST(TpSuplServer, LetsGoOfAClientWithoutASuplStartAndServesTheNext)
{
    Server server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    {
        TlsClient stray;
        ASSERT_TRUE(stray.Connect(server.port, server.dir.file("server.pem")));
        // A PDU of the right length that is no ULP message.
        ASSERT_TRUE(stray.Send({0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(stray.Read(), std::vector<uint8_t>()) << "an answer to garbage";
    }
    TlsClient set;
    ASSERT_TRUE(set.Connect(server.port, server.dir.file("server.pem")));
    ASSERT_TRUE(set.Send(SetPdu(SuplStart())));
    EXPECT_EQ(supltest::MessageOf(set.Read()), "msSUPLRESPONSE");
}

std::string Refusal(const std::string& path)
{
    return "tpsupl_server: " + path
        + " is not the chip's packet record (tpchip_sim --packets FILE): ";
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(TpSuplServer, UsageSaysWhatEachArgumentIs)
{
    for (const std::vector<std::string>& args :
        {std::vector<std::string>{}, {"--scenario", "sky.scn", "--cert", "server.pem"},
            {"--scenario", "sky.scn", "--packets"}, {"--help"}}) {
        const bool help = !args.empty() && args[0] == "--help";
        sim_process_options options;
        options.argv = {Env("TPSUPL_SERVER")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        sim_process process;
        ASSERT_EQ(sim_process_start(options, &process), 0) << "TPSUPL_SERVER names tpsupl_server";
        sim_process_output output;
        EXPECT_EQ(sim_process_finish(&process, 10000, &output), help ? 0 : 2) << args.size();
        const std::string& usage = help ? output.standard_output : output.standard_error;
        EXPECT_EQ(usage.rfind("usage: tpsupl_server --scenario FILE --packets FILE --cert FILE "
                              "[--port-file FILE]\n",
                      0),
            0u)
            << usage;
        for (const char* says : {"--scenario FILE   the chip's scenario file",
                 "--packets FILE    the chip's packet record, as written by tpchip_sim "
                 "--packets FILE",
                 "starts the", "--cert FILE", "trust store", "--port-file FILE", "default"})
            EXPECT_NE(usage.find(says), std::string::npos) << says << " in\n" << usage;
    }
}

// Another file as the record is refused before the server listens: the message names it and
// shows how it begins.
TEST(TpSuplServer, RefusesAnotherFileThereAtTheStart)
{
    Server server;
    ASSERT_NO_FATAL_FAILURE(server.WriteSky());
    const std::string unended(5000, 'x');
    server.dir.write("notes.txt", "hello world\nrx request addr=0x40 id=0 words=0 []\n");
    server.dir.write("unended", unended);
    server.dir.write("nul", std::string("\0\x01rx ", 5) + "\n");
    const struct {
        std::string path, why;
    } cases[] = {
        {server.dir.file("sky.scn"), "it begins with \"" + FirstLine(server.scenarioText) + "\"\n"},
        {server.dir.file("notes.txt"), "it begins with \"hello world\"\n"},
        {server.dir.file("nul"), "it begins with \"\\x00\\x01rx \"\n"},
        {server.dir.file("unended"),
            "it begins with \"" + unended.substr(0, 60) + "...\" and no line end in 4096 bytes\n"},
        {server.dir.path(), "it is a directory\n"},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(server.Launch(c.path));
        sim_process_output output;
        EXPECT_EQ(server.Finish(&output), 1) << c.path;
        EXPECT_EQ(output.standard_error, Refusal(c.path) + c.why);
        EXPECT_EQ(output.standard_output, "") << "the server listened on " << c.path;
    }
}

// A record that turns out to be another file once it is written ends the listening server.
TEST(TpSuplServer, RefusesAnotherFileWrittenAfterTheStart)
{
    const struct {
        const char* what;
        bool there; // the record is there (empty) at the start
        std::string text, why;
    } cases[] = {
        {"a text file", false, "hello world\n", "it begins with \"hello world\"\n"},
        {"a first line that never ends", true, std::string(5000, 'y'),
            "it begins with \"" + std::string(60, 'y') + "...\" and no line end in 4096 bytes\n"},
    };
    for (const auto& c : cases) {
        Server server;
        ASSERT_NO_FATAL_FAILURE(server.Start(c.there));
        server.Append(c.text);
        sim_process_output output;
        EXPECT_EQ(server.Finish(&output), 1) << c.what;
        EXPECT_EQ(output.standard_error, Refusal(server.dir.file("packets")) + c.why) << c.what;
    }
    // The scenario written where the record belongs.
    Server server;
    ASSERT_NO_FATAL_FAILURE(server.Start());
    server.Append(server.scenarioText);
    sim_process_output output;
    EXPECT_EQ(server.Finish(&output), 1);
    EXPECT_EQ(output.standard_error,
        Refusal(server.dir.file("packets")) + "it begins with \"" + FirstLine(server.scenarioText)
            + "\"\n");
}

// The record's first line is judged once it is whole, whatever the chip wrote first; a chip
// that starts anew writes its record over the old one. The clock starts on the request after.
TEST(TpSuplServer, TakesTheChipsRecordAsTheChipWritesIt)
{
    const struct {
        const char* what;
        std::string before, after;
        bool anew; // `after` replaces the record
    } cases[] = {
        {"a first line in pieces", "r", "x request addr=0x40 id=0 words=0 []\n", false},
        {"a link closed before the daemon sent anything", "link closed after 0 bytes\n",
            "rx request addr=0x40 id=0 words=0 []\n", false},
        {"the chip started anew on an old record",
            "rx request addr=0x41 id=3 words=1 [00000000]\nlink closed after 120 bytes\n",
            "rx request addr=0x40 id=0 words=0 []\n", true},
    };
    for (const auto& c : cases) {
        Server server;
        ASSERT_NO_FATAL_FAILURE(server.Start());
        server.Append(c.before);
        TlsClient set;
        ASSERT_TRUE(set.Connect(server.port, server.dir.file("server.pem")));
        // A SUPL START and its answer: the server has had a look at the record meanwhile.
        ASSERT_TRUE(set.Send(SetPdu(SuplStart())));
        ASSERT_EQ(supltest::MessageOf(set.Read()), "msSUPLRESPONSE") << c.what;
        if (c.anew)
            server.dir.write("packets", c.after);
        else
            server.Append(c.after);
        ASSERT_TRUE(set.Send(SetPdu(SuplPosInit())));
        EXPECT_EQ(supltest::MessageOf(set.Read()), "msSUPLPOS") << c.what;
    }
}

} // namespace
