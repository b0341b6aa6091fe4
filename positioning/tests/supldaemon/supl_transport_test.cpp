// The SUPL transport against the test location server on loopback: TLS sessions with the
// server's certificate checked against the configured trust store, plain TCP, the name cache,
// servers that refuse, close or stall, the home server name of an IMSI and the resolver thread.
#include "GpsHalConfig.h"
#include "GpsHalLcsApi.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalResolv.h"
#include "GpsHalSupl.h"
#include "shell_test_util.h"
#include "supl_test_server.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

using supltest::SuplPeer;
using supltest::SuplTestServer;
using supltest::TestCertificate;

namespace {

// The transport's hooks are plain functions without a user pointer, so what they record or answer
// lives in globals, which SetUp resets for each test.
std::vector<TpSuplSession*> aborted;
bool hmacConfigured = false;

void RecordAbort(GpsHalConfig*, TpSuplSession* session) { aborted.push_back(session); }
bool HmacConfigured() { return hmacConfigured; }

// A copy of one SUPL event including its bytes, so a test can still compare them after later
// events were taken from the queue.
struct SeenEvent {
    uint32_t kind;
    uint32_t result;
    TpSuplSession* session;
    std::vector<uint8_t> data;
};

// Runs one SUPL session on a real reactor and platform. The transport finds its connection record
// by the address of the session member, so that object must stay in place until TearDown has
// closed and released it.
struct TransportFixture : testing::Test {
    ScratchDir dir;
    GpsHalConfig* platform = nullptr;
    TpSuplSession session = {};
    std::vector<SeenEvent> events;

    void SetUp() override
    {
        platform = ConsolePlatform(dir);
        TpStrCopy(platform->acPortName, sizeof platform->acPortName, "null");
        GpsHalOpen(platform);
        aborted.clear();
        hmacConfigured = false;
        // Static because the transport is handed the table's address, which has to stay valid
        // until TearDown takes the table out again.
        static const GpsHalSuplTransportOps ops = [] {
            GpsHalSuplTransportOps o = {};
            o.abortSession = RecordAbort;
            o.hmacKeyConfigured = HmacConfigured;
            return o;
        }();
        GpsHalSuplSetTransportOps(&ops);
        // The name cache outlives a test; a name left by an earlier one would change the number of
        // lookups that the tests count in the log.
        GpsHalSuplDnsCacheInvalidate();
        // TLS is the default here; tests about plain TCP or the name cache switch it off
        // themselves before connecting.
        GpsHalLcsApiSuplStore()->tlsEnabled = 1;
        TpStrCopy(platform->acSuplServer, sizeof platform->acSuplServer, "localhost");
    }
    void TearDown() override
    {
        // Queries still running answer into this reactor before it goes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (GpsHalResolvPending() > 0 && std::chrono::steady_clock::now() < deadline)
            (void)tpgps_event_wait(platform, 20);
        EXPECT_EQ(GpsHalResolvPending(), 0);
        // The link is closed before the record is released, and both happen while the hooks are in
        // place and the platform is open.
        GpsHalSuplClose(platform, &session);
        GpsHalSuplRelease(platform, &session);
        GpsHalSuplSetTransportOps(nullptr);
        GpsHalLcsApiSuplStore()->tlsEnabled = 0;
        GpsHalClose(platform);
    }

    // Runs the reactor until a SUPL event of the kind arrives, an abort is recorded or the
    // deadline passes.
    bool PumpUntil(uint32_t kind, int timeoutMs = 5000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            (void)tpgps_event_wait(platform, 20);
            // Returns at the first match and leaves later events queued for the next call. A test
            // can so wait for CONNECTED, DATA and DISCONNECTED in turn even if they arrive
            // together.
            while (const GpsHalEvent* e = GpsHalEventTake()) {
                if (e->type != GPSHAL_EVT_SUPL)
                    continue;
                auto* record = static_cast<const GpsHalSuplEvent*>(e->data);
                SeenEvent seen = {record->kind, record->result, record->session, {}};
                if (record->data != nullptr)
                    seen.data.assign(record->data, record->data + record->length);
                events.push_back(seen);
                // Done before the kind is compared, so a data event that ends the wait has had its
                // pending bytes read on as well.
                if (record->kind == GPSHAL_SUPL_EV_DATA)
                    GpsHalSuplReadPending(platform, record->session);
                if (record->kind == kind)
                    return true;
            }
            // Looked at only after the queue is empty, so a matching event wins over an abort from
            // the same pass. Tests that expect a failure return here at once instead of waiting
            // for the deadline.
            if (!aborted.empty())
                return false;
        }
        return false;
    }

    // The port has to be in the platform before GpsHalSuplSetServer, which prepares the record for
    // the connection request. The same session may connect again after its link has closed.
    void Connect(uint16_t port)
    {
        platform->SuplPort = port;
        GpsHalSuplSetServer(platform, &session);
        GpsHalSuplRequestConnection(platform, &session, nullptr);
    }
    GpsHalSuplConn* Record() { return GpsHalSuplFindByOwner(platform, &session); }
};

const std::vector<uint8_t> kStart = {0x00, 0x08, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00};
const std::vector<uint8_t> kReply = {0x00, 0x06, 0x01, 0x00, 0x00, 0x11};

TEST_F(TransportFixture, TlsSessionCarriesPdusBothWaysAndTheSecondUsesTheNameCache)
{
    TestCertificate cert("localhost", dir / "server.pem");
    TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath, cert.path().c_str());
    // The script runs once for each connection, so the one server serves both rounds. It closes
    // after its reply, which is what produces the DISCONNECTED event waited for below.
    SuplTestServer server(&cert, [](SuplPeer& peer) {
        std::vector<uint8_t> pdu;
        if (peer.ReadPdu(pdu))
            peer.Send(kReply);
        peer.Close();
    });
    StdoutCapture log;
    for (int round = 0; round < 2; ++round) {
        events.clear();
        Connect(server.port());
        ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED)) << "round " << round;
        EXPECT_EQ(events.back().result, 1u);
        EXPECT_EQ(events.back().session, &session);
        ASSERT_NE(Record()->tls, nullptr) << "the link is TLS";
        GpsHalSuplWrite(platform, &session, kStart.data(), (int)kStart.size());
        ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DATA));
        EXPECT_EQ(events.back().data, kReply);
        ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DISCONNECTED)) << "the server's close is reported";
        // The record outlives the link: it is still found, but holds no descriptor, and the next
        // round connects with it again.
        EXPECT_EQ(Record()->fd, -1);
        // The script of this round has to be over before the next connection, so that the PDUs are
        // received in a settled order.
        ASSERT_TRUE(server.WaitScriptDone());
    }
    std::string text = log.Take();
    EXPECT_TRUE(aborted.empty());
    EXPECT_EQ(server.Received(), (std::vector<std::vector<uint8_t>>{kStart, kStart}));
    // Two connections but one lookup: the first round asks the resolver and fills the cache, the
    // second is served from it.
    EXPECT_EQ(CountOf(text, "call tpgps_hal_getaddrinfo"), 1u) << text;
    EXPECT_EQ(CountOf(text, "DNS cache is used."), 1u);
    EXPECT_NE(text.find("checkSSLPeerCert: returns OK"), std::string::npos);
}

TEST_F(TransportFixture, NameCacheOlderThanTenMinutesIsUsedWhileItIsRefreshed)
{
    SuplTestServer server(nullptr, [](SuplPeer& peer) { peer.Close(); });
    // The test is about the name alone, so it needs neither a certificate nor a handshake.
    GpsHalLcsApiSuplStore()->tlsEnabled = 0;
    StdoutCapture log;
    Connect(server.port());
    ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
    ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DISCONNECTED));
    {
        // The clock is stepped 1 ms past the cache's age limit. It lives only in this block,
        // around the connect and the checks of its immediate effect; the events are waited for
        // after it is gone.
        zjx::testing::SteppedClock clock;
        clock.advance(std::chrono::milliseconds(GPSHAL_SUPL_DNS_MAX_AGE_MS + 1));
        events.clear();
        Connect(server.port());
        // The cached address goes ahead at once: the connection is under way before the
        // refreshing query has answered.
        EXPECT_EQ(Record()->state, GPSHAL_SUPL_STATE_CONNECTING);
        EXPECT_EQ(GpsHalResolvPending(), 1);
    }
    ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
    std::string text = log.Take();
    // One lookup for the first connection and one for the refresh. The cache line appears once
    // because only the second connection found an entry.
    EXPECT_EQ(CountOf(text, "call tpgps_hal_getaddrinfo"), 2u) << text;
    EXPECT_EQ(CountOf(text, "DNS cache is used."), 1u);
}

struct CertCase {
    const char* name;
    const char* commonName;
    bool trusted; // the trust store holds the server's certificate
    bool connects;
};

class CertificateCheck : public TransportFixture, public testing::WithParamInterface<CertCase> { };

TEST_P(CertificateCheck, ServerCertificateIsCheckedAgainstTheTrustStoreAndTheHost)
{
    const CertCase& c = GetParam();
    TestCertificate cert(c.commonName, dir / "server.pem");
    // Has the right host name but another key. With it as the trust store, the untrusted case
    // differs from the exact one in trust alone.
    TestCertificate other("localhost", dir / "other.pem");
    TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath,
        (c.trusted ? cert.path() : other.path()).c_str());
    SuplTestServer server(&cert, [](SuplPeer& peer) { peer.WaitClosed(); });
    // Connect is not used because the flag has to be set between its two steps:
    // GpsHalSuplSetServer must run first so that there is a record to set it in.
    platform->SuplPort = server.port();
    GpsHalSuplSetServer(platform, &session);
    Record()->autoSlpTried = 1; // a mismatch then fails at once (the home server is not tried)
    StdoutCapture log;
    GpsHalSuplRequestConnection(platform, &session, nullptr);
    bool connected = PumpUntil(GPSHAL_SUPL_EV_CONNECTED);
    GpsHalSuplClose(platform, &session); // the server's script sees the close
    std::string text = log.Take();
    EXPECT_EQ(connected, c.connects) << text;
    // A refused certificate aborts the session once; an accepted one must not abort it, even
    // though the test closes the link itself.
    EXPECT_EQ(aborted.size(), c.connects ? 0u : 1u);
    if (!c.connects)
        EXPECT_NE(text.find("SUPL: (connect_failed)"), std::string::npos);
}

// The host name is compared without regard to case, a bare "*" does not match any host, and a
// matching name is not enough when the store lacks the certificate. The names become test name
// suffixes, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Transport, CertificateCheck,
    testing::Values(CertCase{"exact", "localhost", true, true},
        CertCase{"letterCase", "LocalHost", true, true},
        CertCase{"otherName", "otherhost", true, false}, CertCase{"wildcard", "*", true, false},
        CertCase{"untrusted", "localhost", false, false}),
    [](const testing::TestParamInfo<CertCase>& info) { return std::string(info.param.name); });

TEST_F(TransportFixture, WithoutATrustStoreTheSystemStoreRefusesTheTestServer)
{
    // No path configured: the certificate is still checked (against the system's store, which
    // does not hold the test certificate), so the session is refused rather than left unchecked.
    TestCertificate cert("localhost", dir / "server.pem");
    SuplTestServer server(&cert, [](SuplPeer& peer) { peer.WaitClosed(); });
    StdoutCapture log;
    Connect(server.port());
    // Ends as soon as the abort is recorded, so the refusal does not cost the full 5 s.
    EXPECT_FALSE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
    std::string text = log.Take();
    EXPECT_EQ(aborted.size(), 1u) << text;
    EXPECT_NE(text.find("Security Warning"), std::string::npos);
}

TEST_F(TransportFixture, MissingTrustStoreWithStopSettingAbortsBeforeTheHandshake)
{
    TestCertificate cert("localhost", dir / "server.pem");
    // The path is set but no such file exists, which is a different case from having no path. With
    // tlsStopForInvPath set, the transport gives up instead of going on without the file.
    TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath, (dir / "absent.pem").c_str());
    platform->tlsStopForInvPath = 1;
    SuplTestServer server(&cert, [](SuplPeer& peer) { peer.WaitClosed(); });
    StdoutCapture log;
    Connect(server.port());
    EXPECT_FALSE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
    std::string text = log.Take();
    EXPECT_EQ(aborted.size(), 1u);
    EXPECT_NE(text.find("is inaccessible"), std::string::npos) << text;
    // The abort alone would not tell when the session ended; the missing handshake line in the log
    // shows that it was before TLS began.
    EXPECT_EQ(text.find("GpsHalSuplSSLHandShake"), std::string::npos) << "no handshake started";
}

TEST_F(TransportFixture, PlainTcpAndARefusedConnection)
{
    GpsHalLcsApiSuplStore()->tlsEnabled = 0;
    {
        SuplTestServer server(nullptr, [](SuplPeer& peer) {
            std::vector<uint8_t> pdu;
            if (peer.ReadPdu(pdu))
                peer.Send(kReply);
            peer.WaitClosed();
        });
        Connect(server.port());
        ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
        // A record without a TLS object shows that the setting took effect and that the PDUs below
        // travel unencrypted.
        EXPECT_EQ(Record()->tls, nullptr);
        GpsHalSuplWrite(platform, &session, kStart.data(), (int)kStart.size());
        ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DATA));
        EXPECT_EQ(events.back().data, kReply);
        // The script waits for this close, and the server's list of PDUs is read only after the
        // script is done.
        GpsHalSuplClose(platform, &session);
        ASSERT_TRUE(server.WaitScriptDone());
        EXPECT_EQ(server.Received().size(), 1u);
    }
    // A port nobody listens on: the connection fails and the session is aborted.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The bind is only there to learn a free port; the socket never listens and is closed before
    // the connection is tried.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(probe);
    Connect(ntohs(address.sin_port));
    EXPECT_FALSE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED, 3000));
    EXPECT_EQ(aborted.size(), 1u);
}

TEST_F(TransportFixture, ServerThatClosesMidRecordOrStallsDoesNotHoldTheReactor)
{
    TestCertificate cert("localhost", dir / "server.pem");
    TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath, cert.path().c_str());
    // Half a PDU, then the TCP link goes down without a TLS close.
    SuplTestServer server(&cert, [](SuplPeer& peer) {
        peer.Send({0x00, 0x20, 0x01});
        peer.Close();
    });
    Connect(server.port());
    ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED));
    // A link that ends in the middle of a PDU must still be reported as closed and not leave the
    // session waiting for the rest.
    ASSERT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DISCONNECTED));
    EXPECT_EQ(Record()->fd, -1);

    // A listener that accepts nothing: the TLS handshake never completes, and every reactor pass
    // still returns (the adapter's connection timer ends such an attempt).
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections for a listening socket by itself, so the client gets as
    // far as TLS although nobody accepts or answers.
    ASSERT_EQ(listen(silent, 1), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
    events.clear();
    Connect(ntohs(address.sin_port));
    // Waits the full 300 ms, as neither an event nor an abort comes. The state check after it
    // shows that the attempt is still in its handshake and has not failed.
    EXPECT_FALSE(PumpUntil(GPSHAL_SUPL_EV_CONNECTED, 300));
    EXPECT_EQ(Record()->state, GPSHAL_SUPL_STATE_TLS);
    GpsHalSuplClose(platform, &session);
    EXPECT_EQ(Record()->fd, -1);
    close(silent);
}

// Builds a set id of type 4, an IMSI, from packed digits with the low nibble first. Bytes not
// given stay 0, and the number of bytes is not checked against the size of value.
TpSuplSetId Imsi(std::initializer_list<uint8_t> bcd)
{
    TpSuplSetId id = {};
    id.type = 4;
    size_t i = 0;
    for (uint8_t b : bcd)
        id.value[i++] = b;
    return id;
}

TEST(SuplHomeServer, NameFollowsTheCountryCodesMncLength)
{
    struct Case {
        TpSuplSetId id;
        const char* host;
    } cases[] = {
        // IMSI 310 150 ... (digits low nibble first): a three-digit MNC country.
        {Imsi({0x13, 0x10, 0x05, 0x21}), "h-slp.mnc150.mcc310.pub.3gppnetwork.org"},
        // IMSI 262 01 ...: two digits, written as 0NN.
        {Imsi({0x62, 0x02, 0x31, 0x54}), "h-slp.mnc001.mcc262.pub.3gppnetwork.org"},
        // IMSI 234 15 ...
        {Imsi({0x32, 0x14, 0x95, 0x00}), "h-slp.mnc015.mcc234.pub.3gppnetwork.org"},
    };
    // The cases are not const because the function takes the id by pointer and may rewrite it, as
    // the MSISDN case below shows.
    for (Case& c : cases) {
        char host[128];
        GpsHalSuplHomeSlpName(&c.id, host, sizeof host);
        EXPECT_STREQ(host, c.host);
    }
    TpSuplSetId msisdn = {};
    msisdn.type = 0;
    msisdn.value[0] = 0x91;
    char host[128];
    GpsHalSuplHomeSlpName(&msisdn, host, sizeof host);
    EXPECT_STREQ(host, "h-slp.mnc001.mcc001.pub.3gppnetwork.org");
    EXPECT_EQ(msisdn.type, 4u) << "replaced by the IMSI 001 01";
    EXPECT_EQ(msisdn.value[0], 0x00);
    EXPECT_EQ(msisdn.value[1], 0x01);
    EXPECT_EQ(msisdn.value[2], 0x01);
}

// Counts the callbacks besides keeping the address, so that a query answered twice or not at all
// shows up.
struct ResolverAnswer {
    int calls = 0;
    uint32_t address = 0;
};
void RecordResolved(GpsHalConfig*, const sockaddr_in* address, void* data)
{
    auto* a = static_cast<ResolverAnswer*>(data);
    a->calls++;
    a->address = address->sin_addr.s_addr;
}

TEST_F(TransportFixture, ResolverAnswersOnTheReactorAndRefusesAnEleventhQuery)
{
    // A name no resolver can look up (a label over 63 characters fails before any query is sent).
    const std::string bad = std::string(70, 'x') + ".test";
    // The running queries hold pointers into this array, so the test has to run the reactor until
    // none is pending before it returns.
    ResolverAnswer answers[GPSHAL_RESOLV_SLOTS];
    ASSERT_EQ(resolv_query(platform, "localhost", RecordResolved, &answers[0]), 0);
    // Fills the remaining slots. No reactor pass runs before the extra query, so a slot stays
    // taken even if its lookup has already failed on the resolver's side.
    for (int i = 1; i < GPSHAL_RESOLV_SLOTS; ++i)
        ASSERT_EQ(resolv_query(platform, bad.c_str(), RecordResolved, &answers[i]), 0);
    StdoutCapture log;
    ResolverAnswer extra;
    // The refusal is given by the return value alone; the callback of a refused query never runs,
    // as the last check confirms.
    EXPECT_EQ(resolv_query(platform, "localhost", RecordResolved, &extra), -1);
    EXPECT_NE(log.Take().find("error getting res info"), std::string::npos);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (GpsHalResolvPending() > 0 && std::chrono::steady_clock::now() < deadline)
        (void)tpgps_event_wait(platform, 20);
    ASSERT_EQ(GpsHalResolvPending(), 0);
    EXPECT_EQ(answers[0].calls, 1);
    EXPECT_EQ(answers[0].address, htonl(INADDR_LOOPBACK));
    for (int i = 1; i < GPSHAL_RESOLV_SLOTS; ++i) {
        EXPECT_EQ(answers[i].calls, 1);
        // All bits set is INADDR_NONE, which tells a failed lookup from a real address.
        EXPECT_EQ(answers[i].address, 0xFFFFFFFFu) << "a failure still answers";
    }
    EXPECT_EQ(extra.calls, 0);
}

// The home server retry after a certificate that does not name the configured server, without
// a public name resolved: a resolver stand-in knows the home server's name and answers with a
// loopback address of the test's own, where a second server listens on the SUPL port with a
// certificate for that name; the trust store holds both certificates.
std::mutex homeMutex;
// Written by the resolver's thread and read by the test, so the list is guarded by homeMutex.
std::vector<std::string> homeQueries;
in_addr homeAddress = {};
constexpr const char* kHomeName = "h-slp.mnc050.mcc244.pub.3gppnetwork.org";

// Has the contract of a lookup: 0 with the address filled in, or a getaddrinfo error code. The
// name is recorded before it is judged, so an unexpected query also shows up in the test's final
// comparison.
int HomeResolver(const char* host, in_addr* address)
{
    std::lock_guard<std::mutex> lock(homeMutex);
    homeQueries.push_back(host);
    if (strcmp(host, "localhost") == 0)
        address->s_addr = htonl(INADDR_LOOPBACK);
    else if (strcmp(host, kHomeName) == 0)
        *address = homeAddress;
    else
        return EAI_NONAME;
    return 0;
}

// The configured server's certificate is trusted but names another host. The transport must drop
// that link, derive the home server's name from the IMSI, look it up and connect there, all within
// the one connection request and without an abort.
TEST_F(TransportFixture, CertificateNotNamingTheServerRetriesTheHomeServerOfTheImsi)
{
    TestCertificate wrong("otherhost", dir / "wrong.pem");
    TestCertificate home(kHomeName, dir / "home.pem");
    // With both certificates in the store, the first server can only be refused for its name, not
    // for lack of trust.
    WriteFile(dir / "trust.pem", ReadFile(wrong.path()) + ReadFile(home.path()));
    TpStrCopy(platform->tlsCertPath, sizeof platform->tlsCertPath, (dir / "trust.pem").c_str());
    GpsHalLcsSuplSettings* settings = GpsHalLcsApiSuplStore();
    const TpSuplSetId saved = settings->setId;
    // Read low nibble first, the bytes give 2, 4, 4, 5, 0, 1, 2, 3: country 244 and the two-digit
    // network 50, written as mnc050 in kHomeName.
    settings->setId = Imsi({0x42, 0x54, 0x10, 0x32}); // IMSI 244 50 ...
    // 127.59.x.y: an address of this process's own, so that copies of the test never meet.
    const uint32_t own = (127u << 24) | (59u << 16) | ((uint32_t)getpid() & 0xFFFFu);
    // own is in host byte order, as it is passed to the server below, while in_addr holds network
    // order. Address and query list are set before the lookup is installed, because the resolver's
    // thread uses them from then on.
    homeAddress.s_addr = htonl(own);
    homeQueries.clear();
    GpsHalResolvSetLookup(HomeResolver);
    SuplTestServer configured(&wrong, [](SuplPeer& peer) { peer.WaitClosed(); });
    // Listens on the default port because the retry does not take over the configured server's
    // port; the log line checked below ends in 7275.
    SuplTestServer homeServer(
        &home,
        [](SuplPeer& peer) {
            std::vector<uint8_t> pdu;
            if (peer.ReadPdu(pdu))
                peer.Send(kReply);
            peer.WaitClosed();
        },
        own, GPSHAL_SUPL_DEFAULT_PORT);
    StdoutCapture log;
    Connect(configured.port());
    // Allows twice the usual time, as two lookups, two connections and two handshakes have to fit
    // in.
    bool connected = PumpUntil(GPSHAL_SUPL_EV_CONNECTED, 10000);
    if (connected) {
        GpsHalSuplWrite(platform, &session, kStart.data(), (int)kStart.size());
        EXPECT_TRUE(PumpUntil(GPSHAL_SUPL_EV_DATA));
        EXPECT_EQ(events.back().data, kReply);
    }
    GpsHalSuplClose(platform, &session);
    std::string text = log.Take();
    // The lookup and the set id are put back before the ASSERT below, which would leave the test
    // and let both carry over into later ones.
    GpsHalResolvSetLookup(nullptr);
    settings->setId = saved;
    ASSERT_TRUE(connected) << text;
    EXPECT_TRUE(aborted.empty());
    EXPECT_EQ(configured.connections(), 1);
    EXPECT_EQ(homeServer.connections(), 1);
    // The server hands over what it read once its script has seen the link close.
    EXPECT_TRUE(homeServer.WaitScriptDone());
    EXPECT_EQ(homeServer.Received(), (std::vector<std::vector<uint8_t>>{kStart}));
    // The retry replaces the host in the session's own record; no second record is made for the
    // home server.
    EXPECT_STREQ(Record()->host, kHomeName);
    EXPECT_NE(text.find(std::string("SUPL: Auto SLP: ") + kHomeName + ":7275"), std::string::npos);
    EXPECT_NE(text.find("checkSSLPeerCert: returns NOK"), std::string::npos);
    EXPECT_NE(text.find("checkSSLPeerCert: returns OK"), std::string::npos);
    std::lock_guard<std::mutex> lock(homeMutex);
    // The order matters: the configured name first, then the home server's, each asked once and
    // nothing after them.
    EXPECT_EQ(homeQueries, (std::vector<std::string>{"localhost", kHomeName}));
}

} // namespace
