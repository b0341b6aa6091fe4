// The connection engine against the test location server over loopback: a whole exchange
// places the device where the scripted world says and fills the databases, learned cells and
// access points go up once (also after a restart from the files), and every kind of failing
// server ends the exchange with its result within the engine's timers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "LbsConStates.h"
#include "LbsGeo.h"
#include "LbsRilMgr.h"
#include "LbsWlanMgr.h"
#include "TpLbs.h"
#include "lbs_loopback.h"
#include "lbs_test_platform.h"
#include "zjx/base/hex.h"
#include "zjx/testing/fast_clock.h"

namespace {

using namespace lbs_test;

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

// The scripted world: three GSM cells and four access points near Munich.
struct Ap {
    const char* mac;
    double lat, lon;
};
constexpr Ap kAps[] = {{"02005e100001", 48.13710, 11.57540}, {"02005e100002", 48.13750, 11.57610},
    {"02005e100003", 48.13690, 11.57660}, {"02005e100004", 48.20000, 11.60000}};
struct Cell {
    int lac, ci;
    double lat, lon, radius;
};
constexpr Cell kCells[] = {{40, 7, 48.1400, 11.5800, 1500}, {40, 8, 48.1500, 11.5600, 2000},
    {41, 9, 48.1000, 11.5000, 900}};

// The world's cells and its first aps access points (all of them by default).
std::string world_text(size_t aps = std::size(kAps))
{
    std::ostringstream w;
    w.precision(10);
    w << "# cells and access points of the tests\n";
    for (const Cell& c : kCells)
        w << "gsm 262 1 " << c.lac << ' ' << c.ci << ' ' << c.lat << ' ' << c.lon << ' ' << c.radius
          << '\n';
    for (size_t i = 0; i < aps && i < std::size(kAps); ++i)
        w << "ap " << kAps[i].mac << ' ' << kAps[i].lat << ' ' << kAps[i].lon << " 30\n";
    return w.str();
}

// Metres between two positions (equirectangular, fine at these distances).
double metres(double lat1, double lon1, double lat2, double lon2)
{
    const double k = 6371000.0 * M_PI / 180;
    const double dx = (lon2 - lon1) * std::cos(lat1 * M_PI / 180) * k;
    const double dy = (lat2 - lat1) * k;
    return std::hypot(dx, dy);
}

// GPS milliseconds now (18 leap seconds), from the system clock.
int64_t gps_ms_now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()
        - 315964800000LL + 18000LL;
}

// The lines of the server's record that begin with prefix.
std::vector<std::string> RecordLines(const std::string& path, const char* prefix)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// A GSM serving cell of the world's network.
LbsRilCell ServingCell(int lac, int ci)
{
    LbsRilCell c;
    c.kind = kLbsCellGsm;
    c.mcc = 262;
    c.mnc = 1;
    c.lac = static_cast<uint16_t>(lac);
    c.ci = static_cast<uint16_t>(ci);
    return c;
}

class LbsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        world_ = p_.dir.write("world.txt", world_text());
        record_ = p_.dir.file("record.txt");
        Restart();
    }
    void TearDown() override
    {
        engine_.reset();
        wlans_.reset();
        cells_.reset();
    }

    // A new engine and managers over the files of the one before (a daemon restart).
    void Restart()
    {
        link_.reset();
        engine_.reset();
        if (wlans_)
            wlans_->Destroy();
        if (cells_)
            cells_->Destroy();
        cells_ = std::make_unique<LbsRilMgr>();
        wlans_ = std::make_unique<LbsWlanMgr>();
        learned_cells_.assign(16 + 36 * 80, 0);
        downloaded_cells_.assign(12 + 32 * 16, 0);
        learned_wlans_.assign(16 + 28 * 100, 0);
        downloaded_wlans_.assign(12 + 20 * 16, 0);
        cells_->Init([](void* o, int) { static_cast<LbsLoopback*>(o)->ril_asked_ = true; }, this,
            downloaded_cells_.data(), downloaded_cells_.size(), learned_cells_.data(),
            learned_cells_.size());
        wlan_cb_.owner = this;
        wlan_cb_.cbLbsWlanDataReq
            = [](void* o, int) { static_cast<LbsLoopback*>(o)->wlan_asked_ = true; };
        wlans_->Init(&wlan_cb_, downloaded_wlans_.data(), downloaded_wlans_.size(),
            learned_wlans_.data(), learned_wlans_.size());
        engine_ = std::make_unique<LbsConStateMachine>(pool_);
        engine_->cells = cells_.get();
        engine_->wlans = wlans_.get();
        engine_->owner = this;
        engine_->assistTime = [](void* o, uint16_t week, uint32_t tow) {
            auto* t = static_cast<LbsLoopback*>(o);
            t->week_ = week;
            t->tow_ = tow;
            t->time_at_ = gps_ms_now();
            // The client moves the server's time on by half the round trip it measured on its
            // own clock, which this fixture runs fast: that part is not real time.
            t->fast_half_trip_ = (LbsOsGetMsTime() - t->engine_->sendTime) / 2;
        };
        engine_->assistLocation = [](void* o, uint32_t, const LbsLocation& l) {
            static_cast<LbsLoopback*>(o)->located_.push_back(l);
        };
        link_ = std::make_unique<LoopbackLink>(engine_.get(), pool_, p_.os);
        link_->on_turn = [this] { AnswerRadio(); };
        TpLbsDeviceId id;
        std::strcpy(id.imsi, "262019876543210");
        std::strcpy(id.imei, "358240051111110");
        ASSERT_EQ(engine_->DeviceIdUpdated(id), 0);
    }

    // The radio layer and the WLAN driver answer what the managers asked, from the world:
    // the serving cell 262/1/40/7 and a scan of the first three access points.
    void AnswerRadio()
    {
        if (ril_asked_) {
            ril_asked_ = false;
            (void)cells_->SetCellId(ServingCell(40, 7));
            engine_->RilUpdated();
        }
        if (wlan_asked_) {
            wlan_asked_ = false;
            LbsWlanScan scan;
            scan.count = 3;
            for (int i = 0; i < 3; ++i) {
                size_t n = 0;
                ASSERT_TRUE(zjx::hex_decode(kAps[i].mac, scan.entries[i].mac, &n));
                scan.entries[i].rssi = static_cast<int8_t>(-60 - 5 * i);
            }
            wlans_->StoreScan(scan);
            engine_->WlanUpdated();
        }
    }

    bool StartServer(const char* mode, int* port = nullptr)
    {
        server_ = std::make_unique<TestServer>();
        std::string why;
        if (!server_->Start(world_, record_, kKey, mode, why)) {
            ADD_FAILURE() << why;
            return false;
        }
        link_->port = server_->port();
        if (port)
            *port = server_->port();
        return true;
    }

    // A synchronisation run to its end; its result (1 when the done function was not called).
    int Sync(bool pqy, bool neighbours, int real_ms = 5000)
    {
        result_ = 1;
        engine_->StartSync(
            pqy, neighbours, [](void* o, int r) { static_cast<LbsLoopback*>(o)->result_ = r; },
            this);
        link_->PumpUntil([this] { return result_ != 1; }, real_ms);
        return result_;
    }

    std::vector<std::string> Record(const char* prefix) const
    {
        return RecordLines(record_, prefix);
    }

    TestPlatform p_{"lbs-loopback", kKey};
    zjx::testing::FastClock clock_{200}; // a 60 s response time-out in 300 ms
    LbsTimerPool pool_;
    std::string world_, record_;
    std::unique_ptr<TestServer> server_;
    std::vector<uint8_t> learned_cells_, downloaded_cells_, learned_wlans_, downloaded_wlans_;
    std::unique_ptr<LbsRilMgr> cells_;
    std::unique_ptr<LbsWlanMgr> wlans_;
    LbsWlanCallbacks wlan_cb_;
    std::unique_ptr<LbsConStateMachine> engine_;
    std::unique_ptr<LoopbackLink> link_;
    bool ril_asked_ = false, wlan_asked_ = false;
    int result_ = 1;
    int week_ = -1;
    uint32_t tow_ = 0;
    int64_t time_at_ = 0;
    uint32_t fast_half_trip_ = 0;
    std::vector<LbsLocation> located_;
};

TEST_F(LbsLoopback, AnExchangePlacesTheDeviceAndFillsTheDatabasesFromTheWorld)
{
    ASSERT_TRUE(StartServer("normal"));
    engine_->RequestReferenceTime();
    engine_->RequestReferenceLocation();
    ASSERT_EQ(Sync(true, true), 0);
    EXPECT_STREQ(engine_->state().name(), "LbsConStateReady");
    EXPECT_EQ(link_->connection_requests, 1);

    // One request with the identity, asking for everything at once.
    EXPECT_EQ(Record("request"),
        (std::vector<std::string>{"request id=1 rt=1 rl=1 nc=1 nw=1 pqy=1 nm=0"}));
    // The device is where the access points it heard are (their mean), within the position
    // steps of the messages and the uncertainty the server gave.
    ASSERT_EQ(located_.size(), 1u);
    const double lat = (kAps[0].lat + kAps[1].lat + kAps[2].lat) / 3;
    const double lon = (kAps[0].lon + kAps[1].lon + kAps[2].lon) / 3;
    EXPECT_LT(metres(lat, lon, located_[0].latitude, located_[0].longitude), 3.0);
    EXPECT_GE(located_[0].radius, 30u);
    EXPECT_LE(located_[0].radius, 40u);
    // Reference time: the server's GPS time, within the loopback's round trip of the truth.
    ASSERT_GE(week_, 0);
    const int64_t week_ms = 604800000LL;
    EXPECT_EQ(week_, (time_at_ / week_ms) % 1024);
    EXPECT_LT(std::llabs(static_cast<int64_t>(tow_) - fast_half_trip_ - time_at_ % week_ms), 2000)
        << "half the round trip on the fast clock: " << fast_half_trip_ << " ms";

    // Every cell and access point of the world is in the downloaded databases where the
    // world has it.
    ASSERT_EQ(cells_->downloaded().Count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const LbsDownloadedCell d
            = LbsDownloadedCell::Read(cells_->downloaded().RecordAt(static_cast<int>(i)));
        const Cell* truth = nullptr;
        for (const Cell& c : kCells)
            if (d.identity == (static_cast<uint32_t>(c.ci) << 16 | static_cast<uint32_t>(c.lac)))
                truth = &c;
        ASSERT_NE(truth, nullptr) << d.identity;
        EXPECT_LT(metres(truth->lat, truth->lon, Lbs1LatitudeDegrees(d.latitude),
                      Lbs1LongitudeDegrees(d.longitude)),
            3.0);
    }
    for (const Ap& a : kAps) {
        uint8_t mac[6];
        size_t n = 0;
        ASSERT_TRUE(zjx::hex_decode(a.mac, mac, &n));
        LbsWlanApInfo info;
        ASSERT_TRUE(wlans_->FindAp(mac, info)) << a.mac;
        EXPECT_EQ(info.source, 0u);
        EXPECT_LT(metres(a.lat, a.lon, info.position.latitude, info.position.longitude), 3.0);
    }
    // The PQY frames are in their file, in order.
    EXPECT_EQ(read_file(p_.dir.file("lbs_0_0.db")).size(), 200u);

    // Neither identity reaches the log in the clear: not as digits, not as message octets.
    for (const std::string& l : p_.lines) {
        EXPECT_EQ(l.find("262019876543210"), std::string::npos) << l;
        EXPECT_EQ(l.find("358240051111110"), std::string::npos) << l;
        EXPECT_EQ(l.find("6202"), std::string::npos) << l; // the IMSI's first TBCD octets
        EXPECT_EQ(l.find("5382"), std::string::npos) << l; // the IMEI's
    }
}

TEST_F(LbsLoopback, LearnedCellsAndAccessPointsGoUpOnceAlsoAfterARestart)
{
    ASSERT_TRUE(StartServer("normal"));
    LbsRilCell c;
    c.kind = kLbsCellGsm;
    c.mcc = 262;
    c.mnc = 1;
    c.lac = 50;
    c.ci = 77;
    c.latitude = 48.3;
    c.longitude = 11.7;
    c.gps_week = 300;
    c.tow_s = 1000;
    ASSERT_EQ(cells_->AddCell(c), 0);
    LbsWlanApInfo ap;
    size_t n = 0;
    ASSERT_TRUE(zjx::hex_decode("0a0b0c0d0e0f", ap.mac, &n));
    ap.position.valid = 1;
    ap.position.flags = kLbsPosAccuracy;
    ap.position.latitude = 48.31;
    ap.position.longitude = 11.71;
    ap.position.accuracy = 25;
    ASSERT_EQ(wlans_->UpdateWlan(ap), 0);

    ASSERT_EQ(Sync(false, false), 0);
    const std::vector<std::string> first = Record("upload");
    ASSERT_EQ(first.size(), 2u);
    // Each with where it was learned, to the position steps of the messages.
    const struct {
        const char* what;
        double lat, lon;
    } uploaded[]
        = {{"upload gsm 262 1 50 77 ", 48.3, 11.7}, {"upload ap 0a0b0c0d0e0f ", 48.31, 11.71}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(first[i]);
        ASSERT_EQ(first[i].rfind(uploaded[i].what, 0), 0u);
        std::istringstream at(first[i].substr(std::strlen(uploaded[i].what)));
        double lat = 0, lon = 0;
        at >> lat >> lon;
        EXPECT_LT(metres(uploaded[i].lat, uploaded[i].lon, lat, lon), 3.0);
    }

    // Nothing is waiting now: a second synchronisation finishes without the server.
    ASSERT_EQ(Sync(false, false), 0);
    EXPECT_EQ(link_->connection_requests, 1);
    // The sent marks are in the files: after a restart nothing goes up again.
    cells_->Save();
    wlans_->Save();
    Restart();
    ASSERT_EQ(cells_->learned().Count(), 1u);
    ASSERT_EQ(Sync(false, false), 0);
    EXPECT_EQ(Record("upload").size(), 2u);
}

// Each failing server ends the exchange with the result it earns, within the response
// time-out at the latest, and the engine is ready for the next one.
struct FailingServer {
    const char* mode;
    int result; // 1: the done function is not called
    const char* logged;
};

class LbsFailingServer : public LbsLoopback,
                         public ::testing::WithParamInterface<FailingServer> { };

TEST_P(LbsFailingServer, EndsTheExchangeWithItsResult)
{
    const FailingServer& c = GetParam();
    if (std::string(c.mode) == "absent")
        link_->port = UnusedPort();
    else
        ASSERT_TRUE(StartServer(c.mode));
    engine_->RequestReferenceTime();
    const auto start = std::chrono::steady_clock::now();
    if (c.result == 1) {
        // A refused connection returns to ready with the request still asked.
        link_->PumpUntil([&] {
            return link_->connection_requests > 0
                && std::string(engine_->state().name()) == "LbsConStateReady";
        });
        EXPECT_EQ(engine_->requests.state(LbsConRequestSet::RT), kLbsReqAsked);
    } else {
        EXPECT_EQ(Sync(false, false), c.result);
    }
    EXPECT_STREQ(engine_->state().name(), "LbsConStateReady");
    EXPECT_FALSE(engine_->connected);
    // The response time-out is 60 s of protocol time: 300 ms here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(p_.logged(c.logged)) << c.logged;
    EXPECT_EQ(engine_->requests.state(LbsConRequestSet::UC), kLbsReqIdle);
}

INSTANTIATE_TEST_SUITE_P(Modes, LbsFailingServer,
    ::testing::Values(FailingServer{"absent", 1, "onConnected(false, 0)"},
        FailingServer{"silent", -6, "LbsConStateWaitForResponse    : onTimeout()"},
        FailingServer{"garbage", -7, "Error decoding ASN.1 message"},
        FailingServer{"version", -7, "LBS Protocol version error: 1 != 2"},
        FailingServer{"cut", -6, "LbsConStateWaitForResponse    : onDisconnected()"},
        FailingServer{"end", -2, "errorCode = systemFailure"}),
    [](const ::testing::TestParamInfo<FailingServer>& i) { return std::string(i.param.mode); });

// The same server through the client's API, as the daemon drives it: the assistance request
// of a WLAN event connects, the radio and WLAN reports come back through the API, the position
// reaches the position engine's sink, and a held position answers without the server.
class LbsApiLoopback : public ::testing::Test {
public:
    void TearDown() override
    {
        TpLbsDone();
        link_.reset();
        LbsSetOsCallbacks(&p_.os);
        LbsSetLogSink(&p_.sink);
    }
    static LbsApiLoopback*& self()
    {
        static LbsApiLoopback* s = nullptr;
        return s;
    }
    // The engine through the API, its managers, the identity, and a server over the world;
    // the radio answers with the serving cell 262/1/serving_lac_/serving_ci_ and an empty scan.
    bool Init(const char* config, const std::string& world = world_text())
    {
        self() = this;
        record_ = p_.dir.file("record.txt");
        std::string why;
        if (!server_.Start(p_.dir.write("world.txt", world), record_, kKey, "normal", why)) {
            ADD_FAILURE() << why;
            return false;
        }
        link_ = std::make_unique<LoopbackLink>(nullptr, LbsTimerPool::Instance(), p_.os);
        link_->port = server_.port();
        link_->on_turn = [] {
            LbsApiLoopback* t = self();
            if (t->ril_asked_) {
                t->ril_asked_ = false;
                TpLbsRilData d;
                d.servingCount = 1;
                d.serving = ServingCell(t->serving_lac_, t->serving_ci_);
                if (t->report_)
                    t->report_(d);
                TpLbsRilNotify(&d);
            }
            if (t->wlan_asked_) {
                t->wlan_asked_ = false;
                TpLbsWlanData d; // heard nothing: the cell places the device
                TpLbsWlanNotify(&d);
            }
        };
        TpLbsOsCallbacks table;
        table.os = p_.os;
        table.log = p_.sink;
        TpLbsAssistSink sink;
        sink.time = [](void*, uint16_t, uint32_t) { ++self()->times_; };
        sink.location
            = [](void*, uint32_t, const LbsLocation& l) { self()->located_.push_back(l); };
        TpLbsRilCallbacks ril;
        ril.cbLbsRilDataReq = [](void*, int) { self()->ril_asked_ = true; };
        TpLbsWlanCallbacks wlan;
        wlan.cbLbsWlanDataReq = [](void*, int) { self()->wlan_asked_ = true; };
        TpLbsDeviceId id;
        std::strcpy(id.imsi, "262019876543210");
        return TpLbsInit(&table, config, &sink) == 0 && TpLbsRilInit(&ril) == 0
            && TpLbsWlanInit(&wlan) == 0 && TpLbsSetDeviceId(&id) == 0;
    }
    bool PumpUntilReady(const std::function<bool()>& done)
    {
        return link_->PumpUntil([&] {
            return done()
                && std::string(TpLbsConnectionEngine()->state().name()) == "LbsConStateReady";
        });
    }
    std::vector<std::string> Record(const char* prefix) const
    {
        return RecordLines(record_, prefix);
    }

    TestPlatform p_{"lbs-api-loopback", kKey};
    zjx::testing::FastClock clock_{200};
    TestServer server_;
    std::string record_;
    std::unique_ptr<LoopbackLink> link_;
    bool ril_asked_ = false, wlan_asked_ = false;
    int serving_lac_ = 41, serving_ci_ = 9;
    std::function<void(TpLbsRilData&)> report_; // what the radio adds to its serving cell
    std::vector<LbsLocation> located_;
    int times_ = 0;
};

TEST_F(LbsApiLoopback, TheDaemonsCallsPlaceTheDeviceThroughTheServer)
{
    ASSERT_TRUE(Init("LbsMode=1\nMaxPositionTTL=600000"));
    TpLbsGpsRequestAssistantData(0, 3);
    ASSERT_TRUE(PumpUntilReady([&] { return !located_.empty(); }));
    EXPECT_EQ(times_, 1);
    const Cell& truth = kCells[2];
    EXPECT_LT(metres(truth.lat, truth.lon, located_[0].latitude, located_[0].longitude), 3.0);
    EXPECT_GE(located_[0].radius, 900u * 9 / 10);
    EXPECT_LE(located_[0].radius, 900u * 11 / 10);

    // A held position, still fresh, answers without a connection.
    TpLbsGpsRequestAssistantData(1, 7);
    EXPECT_EQ(located_.size(), 2u);
    EXPECT_EQ(link_->connection_requests, 1);
    EXPECT_EQ(times_, 1);
}

// A GPS fix with empty neighbour databases fetches them; the serving cell heard while the fix
// is fresh is learned at the fix and goes up with the next synchronisation, once.
TEST_F(LbsApiLoopback, AFixFetchesTheNeighboursAndTeachesTheServingCell)
{
    ASSERT_TRUE(Init("LbsMode=1"));
    serving_lac_ = 50;
    serving_ci_ = 77;
    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.flags = kLbsLocRadius;
    fix.position.latitude = 48.3;
    fix.position.longitude = 11.7;
    fix.position.radius = 10;
    fix.week = 2300;
    fix.tow_ms = 345600000;
    TpLbsGpsNotify(&fix);
    ASSERT_TRUE(PumpUntilReady([&] { return link_->connection_requests > 0; }));
    EXPECT_EQ(Record("request"),
        (std::vector<std::string>{"request id=1 rt=0 rl=1 nc=1 nw=1 pqy=0 nm=0"}));
    EXPECT_TRUE(Record("upload").empty());

    // Within the least delay between synchronisations, a new fix asks for nothing.
    TpLbsGpsNotify(&fix);
    EXPECT_EQ(link_->connection_requests, 1);
    EXPECT_STREQ(TpLbsConnectionEngine()->state().name(), "LbsConStateReady");

    static int result = 1;
    ASSERT_EQ(TpLbsSync(0, 0, [](int r) { result = r; }), 0);
    ASSERT_TRUE(PumpUntilReady([&] { return result != 1; }));
    EXPECT_EQ(result, 0);
    const std::vector<std::string> up = Record("upload");
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].rfind("upload gsm 262 1 50 77 ", 0), 0u) << up[0];
    result = 1;
    ASSERT_EQ(TpLbsSync(0, 0, [](int r) { result = r; }), 0);
    EXPECT_EQ(result, 0); // nothing waits: done at once
    EXPECT_EQ(Record("upload").size(), 1u);
    EXPECT_EQ(link_->connection_requests, 2);
}

// The radio's measurement lists go with its serving cell in the request, and every cell of the
// report heard while a fix is fresh is learned there and goes up with the next
// synchronisation: the first GSM neighbour as the serving cell's radio, the others and the
// measured WCDMA cells by their radio alone. Values out of the message's ranges stay out,
// cells of another mode are neither sent nor learned.
struct RadioCase {
    const char* what;
    std::function<void(TpLbsRilData&)> report;
    std::string cell;                 // the server's record of the request's cell
    std::vector<std::string> uploads; // its record of the uploads, most recent first
};

class LbsApiRadioLists : public LbsApiLoopback, public ::testing::WithParamInterface<int> { };

const std::vector<RadioCase>& RadioCases()
{
    static const std::vector<RadioCase> cases = {
        {"GSM neighbours",
            [](TpLbsRilData& d) {
                d.type = 1;
                d.nmrPresent = true;
                d.nmrCount = 4;
                d.nmr[0] = {62, 63, 40};
                d.nmr[1] = {100, 5, 0}; // no level
                d.nmr[2] = {1023, 12, 30};
                d.nmr[3] = {1024, 12, 30}; // past the GSM channels: neither sent nor learned
            },
            "cell gsm 262 1 50 77 nmr 62/63/40 100/5/0 1023/12/30",
            {"upload gsm 0 0 0 0 radio 1023/12 ", "upload gsm 0 0 0 0 radio 100/5 ",
                "upload gsm 262 1 50 77 radio 62/63 "}},
        {"WCDMA measured results",
            [](TpLbsRilData& d) {
                d.type = 1;
                d.serving = LbsRilCell{};
                d.serving.kind = kLbsCellWcdma;
                d.serving.mcc = 262;
                d.serving.mnc = 2;
                d.serving.ucid = 0x123456;
                d.mrlPresent = true;
                d.mrlCount = 2;
                LbsMrlElement& e = d.mrl[0];
                e.flags = 5;
                e.uarfcnDl = 10700;
                e.hasUl = true;
                e.uarfcnUl = 9750;
                e.cellCount = 3;
                e.cells[0] = {1, 3, 100, 12, 45, 0};
                e.cells[1] = {1, 6, 300, 0, 50, 200}; // a path loss past the message's range
                e.cells[2] = {2, 3, 7, 10, 40, 0};    // TDD
                LbsMrlElement& f = d.mrl[1];
                f.flags = 1; // a frequency measured without cells
                f.uarfcnDl = 10750;
            },
            "cell wcdma 262 2 1193046 mrl [dl=10700 ul=9750 100/12/45/-1 300/-1/50/-1] "
            "[dl=10750 ul=-1]",
            {"upload wcdma 0 0 0 radio 300/10700 ", "upload wcdma 0 0 0 radio 100/10700 ",
                "upload wcdma 262 2 1193046 radio -1/-1 "}},
    };
    return cases;
}

TEST_P(LbsApiRadioLists, GoWithTheServingCellAndAreLearnedAtTheFix)
{
    const RadioCase& c = RadioCases()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Init("LbsMode=0"));
    serving_lac_ = 50;
    serving_ci_ = 77;
    report_ = c.report;
    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.flags = kLbsLocRadius;
    fix.position.latitude = 48.3;
    fix.position.longitude = 11.7;
    fix.position.radius = 10;
    fix.week = 2300;
    fix.tow_ms = 345600000;
    TpLbsGpsNotify(&fix);
    ASSERT_TRUE(PumpUntilReady([&] { return link_->connection_requests > 0; }));
    EXPECT_EQ(Record("cell "), std::vector<std::string>{c.cell});

    static int result = 1;
    result = 1;
    ASSERT_EQ(TpLbsSync(0, 0, [](int r) { result = r; }), 0);
    ASSERT_TRUE(PumpUntilReady([&] { return result != 1; }));
    EXPECT_EQ(result, 0);
    const std::vector<std::string> up = Record("upload");
    ASSERT_EQ(up.size(), c.uploads.size());
    for (size_t i = 0; i < up.size(); ++i) {
        ASSERT_EQ(up[i].rfind(c.uploads[i], 0), 0u) << up[i];
        double lat = 0, lon = 0; // at the fix
        ASSERT_EQ(std::sscanf(up[i].c_str() + c.uploads[i].size(), "%lf %lf", &lat, &lon), 2);
        EXPECT_NEAR(lat, 48.3, 1e-5);
        EXPECT_NEAR(lon, 11.7, 2e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Radio, LbsApiRadioLists, ::testing::Values(0, 1));

// A learned database fuller than a message's tree could hold goes up whole: the encoder takes
// the records from the cell manager one at a time (2100 records are some 42000 nodes), the 2048
// most recent in the first upload (what the message's list takes), the rest in the next.
TEST_F(LbsApiLoopback, ALargeLearnedDatabaseGoesUpWhole)
{
    ASSERT_TRUE(Init("RilLearnedDbSizeKb=128"));
    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.flags = kLbsLocRadius;
    fix.position.latitude = 48.3;
    fix.position.longitude = 11.7;
    fix.position.radius = 10;
    fix.week = 2300;
    fix.tow_ms = 345600000;
    constexpr int kCells = 2100;
    for (int i = 0; i < kCells; ++i) {
        if (i % 50 == 0)
            TpLbsGpsNotify(&fix); // fresh for every cell heard
        TpLbsRilData d;
        d.servingCount = 1;
        d.serving = ServingCell(1 + i / 1000, 1 + i % 1000);
        TpLbsRilNotify(&d);
    }
    static int result = 1;
    for (size_t uploaded : {size_t{2048}, size_t{kCells}}) {
        result = 1;
        ASSERT_EQ(TpLbsSync(0, 0, [](int r) { result = r; }), 0);
        ASSERT_TRUE(PumpUntilReady([&] { return result != 1; }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Record("upload gsm").size(), uploaded);
    }
    const std::vector<std::string> up = Record("upload gsm");
    EXPECT_EQ(up.front().rfind("upload gsm 262 1 3 100 ", 0), 0u) << up.front(); // the newest
}

// Once the neighbours are downloaded, scans and cells are placed from the local databases
// alone: with the server out of reach, the device is found where the levels (the model's, from
// a scripted position) put it, and a serving cell at its tower.
TEST_F(LbsApiLoopback, TheLocalDatabasesPlaceTheDeviceWithoutTheServer)
{
    ASSERT_TRUE(Init("LbsMode=1"));
    static int result = 1;
    ASSERT_EQ(TpLbsSync(0, 1, [](int r) { result = r; }), 0);
    ASSERT_TRUE(PumpUntilReady([&] { return result != 1; }));
    ASSERT_EQ(result, 0);
    const size_t before = located_.size();
    link_->port = UnusedPort();

    const double lat = 48.13720, lon = 11.57600; // the device, among the first three
    const double m_lat = 111200.0, m_lon = 111200.0 * std::cos(lat * M_PI / 180);
    TpLbsWlanData d;
    d.scan.count = 3;
    for (int i = 0; i < 3; ++i) {
        size_t n = 0;
        ASSERT_TRUE(zjx::hex_decode(kAps[i].mac, d.scan.entries[i].mac, &n));
        const double m = std::hypot((kAps[i].lat - lat) * m_lat, (kAps[i].lon - lon) * m_lon);
        d.scan.entries[i].rssi = static_cast<int8_t>(std::lround(-25 - 35 * std::log10(m)));
    }
    TpLbsWlanNotify(&d);
    ASSERT_EQ(located_.size(), before + 1);
    const LbsLocation& got = located_.back();
    const double err = metres(lat, lon, got.latitude, got.longitude);
    EXPECT_LT(err, 15.0);
    EXPECT_LE(err, got.radius);

    // A serving cell alone is placed at its tower, within the 3000 m of a one-tower position.
    TpLbsRilData cell;
    cell.servingCount = 1;
    cell.serving = ServingCell(40, 8);
    TpLbsRilNotify(&cell);
    ASSERT_EQ(located_.size(), before + 2);
    EXPECT_LT(
        metres(kCells[1].lat, kCells[1].lon, located_.back().latitude, located_.back().longitude),
        3.0);
    EXPECT_EQ(located_.back().radius, 3000u);
    EXPECT_EQ(link_->connection_requests, 1);
}

// In mode 2 downloaded access points that cover only a small area hand the positioning to the
// server: the next fix asks it for the device's place. The server's answer, far from that
// area, hands it back to the phone at the fix after.
TEST_F(LbsApiLoopback, InModeTwoASmallWlanAreaHandsPositioningToTheServer)
{
    ASSERT_TRUE(Init("LbsMode=2\nMaxPositionTTL=600000", world_text(3))); // some 90 m across
    static int result = 1;
    ASSERT_EQ(TpLbsSync(0, 1, [](int r) { result = r; }), 0);
    ASSERT_TRUE(PumpUntilReady([&] { return result != 1; }));
    ASSERT_EQ(result, 0);
    const int connections = link_->connection_requests;
    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.latitude = 48.1371;
    fix.position.longitude = 11.5754;
    TpLbsGpsNotify(&fix);
    EXPECT_TRUE(p_.logged("Switching to SERVER positioning: lastPosExists = "));
    EXPECT_FALSE(p_.logged("Switching to CLIENT positioning"));
    ASSERT_TRUE(PumpUntilReady([&] { return link_->connection_requests > connections; }));
    const std::vector<std::string> requests = Record("request");
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find(" rl=1 "), std::string::npos) << requests.back();

    TpLbsGpsNotify(&fix);
    EXPECT_TRUE(p_.logged("Switching to CLIENT positioning: lastPosExists = T, lastPos.speed = "
                          "0.000000, wlan->range() = "));
}

// Fixes keep coming while the neighbour request cannot go out (no cell, no scan, no reference
// position): it stays asked and does not open a connection per fix.
TEST_F(LbsApiLoopback, ANeighbourRequestThatCannotGoOutIsNotAskedAgainPerFix)
{
    ASSERT_TRUE(Init("LbsMode=1"));
    serving_lac_ = -1; // (the radio answers, but with no cell)
    link_->on_turn = [] {
        LbsApiLoopback* t = self();
        if (t->ril_asked_) {
            t->ril_asked_ = false;
            TpLbsRilData d;
            d.status = -6;
            TpLbsRilNotify(&d);
        }
        if (t->wlan_asked_) {
            t->wlan_asked_ = false;
            TpLbsWlanData d;
            TpLbsWlanNotify(&d);
        }
    };
    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.latitude = 48.3;
    fix.position.longitude = 11.7;
    for (int i = 0; i < 3; ++i) {
        TpLbsGpsNotify(&fix);
        ASSERT_TRUE(PumpUntilReady([] { return true; }));
    }
    EXPECT_EQ(link_->connection_requests, 1);
    EXPECT_TRUE(p_.logged("LbsConStateWaitForInfo: Not enough data for request"));
    EXPECT_EQ(TpLbsConnectionEngine()->requests.state(LbsConRequestSet::NC), kLbsReqAsked);
}

} // namespace
